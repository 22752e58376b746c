// The gateway's HTTP server: Boost.Beast over Asio, event-driven. A
// connection costs a socket and a few hundred bytes while it waits, never a
// thread: a thread is taken only by a request whose header and body have
// fully arrived, for as long as its handler waits for the database. Every phase has an overall deadline
// (the wait for a request, its header, its body at a minimum average rate,
// the answer), and what can be refused from the header alone (an announced
// body too large, a missing key, a bad token) is refused before any body is
// read. Chunked bodies are counted as they arrive.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <strings.h>

#include <utility>
#include <vector>

namespace kb {

class Connection;

struct CaseInsensitive {
  bool operator()(const std::string& a, const std::string& b) const { return ::strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitive>;

struct HttpRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::multimap<std::string, std::string> params;  // the query, decoded ("+" is a space)
  HttpHeaders headers;
  std::string body;
  std::smatch matches;  // the route's captures, over `path`

  std::string get_header_value(const std::string& name) const;
  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  std::string get_param_value(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
  void set_header(const std::string& name, const std::string& value) { headers.emplace(name, value); }
  std::string get_header_value(const std::string& name) const;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;
// Answers true when it answered the request itself (`res` is then sent).
using HttpCheck = std::function<bool(const HttpRequest&, HttpResponse&)>;

struct HttpLimits {
  int backlog = 1024;                  // connections the kernel queues before they are accepted
  std::size_t max_connections = 8192;  // beyond it the longest idle one makes room
  std::size_t header_bytes = 64 * 1024;
  std::size_t body_bytes = 32u << 20;
  std::size_t bodies_in_flight = 256u << 20;  // every body being read or handled, together
  std::chrono::milliseconds idle{15000};      // for the next request to begin, on any connection
  std::chrono::milliseconds header{10000};    // for the whole header, once begun
  std::chrono::milliseconds grace{20000};     // a body gets this long, plus its size at the rate below
  std::size_t min_bytes_per_second = 16 * 1024;
  int threads = 32;      // each with its event loop; a handler holds its loop while the database answers
  int slow_threads = 4;  // for the handlers that may wait long on something else
};

class HttpServer {
 public:
  explicit HttpServer(HttpLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes match the whole decoded path. `before_body` runs once the header
  // is read, before the body: it may answer instead of the handler.
  // `max_body`: 0 for the server's limit. A handler runs on the thread that
  // read its request, unless it `may_wait_long` (on something else than the
  // database: a mail server), which sends it to a thread of its own.
  void route(const std::string& method, const std::string& pattern, HttpHandler handler,
             HttpCheck before_body = {}, std::size_t max_body = 0, bool may_wait_long = false);
  // Before routing, with the header only.
  void set_pre_routing(HttpCheck check) { pre_routing_ = std::move(check); }
  // Fills in the body of an answer the server makes itself (no route, too
  // large, malformed, a handler's exception as 500).
  void set_error_body(std::function<void(const HttpRequest&, HttpResponse&)> f) { error_body_ = std::move(f); }
  // Applied to every answer, the server's own included.
  void set_decorate(std::function<void(HttpResponse&)> f) { decorate_ = std::move(f); }

  // Binds and listens (port 0: any free port); the bound port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns once the requests under way are answered.
  void run();
  // From any thread, any number of times; the requests under way finish.
  void stop();
  // SIGINT and SIGTERM stop the server (instead of a signal handler of one's own).
  void stop_on_signals();

  struct Impl;

 private:
  friend struct Impl;
  friend class Connection;
  struct Route {
    std::string method;
    std::regex pattern;
    std::string prefix;
    HttpHandler handler;
    HttpCheck before_body;
    std::size_t max_body;
    bool offload;
  };
  HttpLimits limits_;
  std::vector<Route> routes_;
  HttpCheck pre_routing_;
  std::function<void(const HttpRequest&, HttpResponse&)> error_body_;
  std::function<void(HttpResponse&)> decorate_;
  std::unique_ptr<Impl> impl_;
};

// The reason phrase of a status ("Payload Too Large").
const char* http_reason(int status);

}  // namespace kb
