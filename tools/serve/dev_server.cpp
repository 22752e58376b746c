#include "dev_server.hpp"

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>

#include "brotli_cache.hpp"
#include "file_watch.hpp"
#include "kavelo/web/accept_encoding.hpp"
#include "kavelo/web/media_type.hpp"
#include "kavelo/web/served_files.hpp"
#include "reload_hub.hpp"
#include "static_files.hpp"

namespace kavelo::serve {
namespace fs = std::filesystem;

namespace detail {

// Each open reload stream holds a worker for as long as its page lives, so
// the pool is sized for many tabs rather than for the cores.
constexpr std::size_t kWorkers = 48;

constexpr std::string_view kReloadMessage = "data: reload\n\n";
constexpr std::string_view kOpened = ": ouvert\n\n";
constexpr std::string_view kStillHere = ": toujours là\n\n";

bool send(httplib::DataSink& sink, std::string_view text) {
  return sink.is_writable() && sink.write(text.data(), text.size());
}

}  // namespace detail

struct DevServer::State {
  fs::path root;
  std::string host;
  int port = 0;
  std::chrono::milliseconds keep_alive{};
  // Declared before the server: its workers wait in the hub until joined.
  ReloadHub hub;
  httplib::Server http;
  std::unique_ptr<FileWatch> watch;
  std::atomic<bool> stopping = false;
  BrotliCache brotli;

  void serve_file(const httplib::Request& req, httplib::Response& res) {
    auto file = read_served_file(root, req.path);
    if (!file) {
      res.status = 404;
      return;
    }
    const std::string type(file->media_type);
    if (BrotliCache::worth_it(type, file->body.size()) &&
        web::accepts_brotli(req.get_header_value("Accept-Encoding"))) {
      if (auto bytes = brotli.compressed(req.path, file->body)) {
        res.set_header("Content-Encoding", "br");
        res.set_header("Vary", "Accept-Encoding");
        // A provider with a length: cpp-httplib sends its bytes as they are,
        // where it would compress a body once more.
        res.set_content_provider(bytes->size(), type,
                                 [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(bytes->data() + offset, length);
                                 });
        return;
      }
    }
    res.set_content(std::move(file->body), type);
  }

  // Made from the folder at each request, so that a file added while the
  // server runs is on the service worker's list at once.
  void serve_precache_list(httplib::Response& res) {
    auto paths = web::served_paths(root);
    if (!paths) {
      res.status = 500;
      return;
    }
    res.set_content(web::precache_json(paths.value()), std::string(web::media_type_for(web::kPrecachePath)));
  }

  void open_reload_stream(httplib::Response& res) {
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen = hub.generation(), greeted = false](
            std::size_t, httplib::DataSink& sink) mutable {
          // The greeting tells the client (and the tests) that the stream is
          // attached: any change from then on will reach it.
          if (!greeted) {
            greeted = true;
            return detail::send(sink, detail::kOpened);
          }
          switch (hub.wait(seen, keep_alive)) {
            case ReloadHub::Wake::Closed:
              return false;
            case ReloadHub::Wake::Idle:
              return detail::send(sink, detail::kStillHere);
            case ReloadHub::Wake::Changed:
              return detail::send(sink, detail::kReloadMessage);
          }
          return false;
        });
  }

  void configure() {
    http.new_task_queue = [] { return new httplib::ThreadPool(detail::kWorkers); };
    // The library's default adds SO_REUSEPORT, which would let a second server
    // share the port silently instead of being told it is taken.
    // TCP_NODELAY, which the accepted connections take from the listening socket:
    // the library sends a response's header block and its body apart, and with
    // Nagle's algorithm the body would wait for the browser's delayed
    // acknowledgement of the headers, up to 40 ms a module on a kept-alive
    // connection.
    http.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // A page's modules all come over the few connections a browser keeps to a
    // host: the library's default of five requests each would have it open new
    // ones all along.
    http.set_keep_alive_max_count(100000);
    // An idle kept-alive connection holds its worker until this runs out, and
    // stop() has to wait for every worker: keep it short, reconnecting on
    // loopback costs nothing.
    http.set_keep_alive_timeout(1);
    http.set_default_headers({{"Cache-Control", "no-cache"}});
    http.Get("/__reload", [this](const httplib::Request&, httplib::Response& res) {
      open_reload_stream(res);
    });
    http.Get(std::string(web::kPrecachePath), [this](const httplib::Request&, httplib::Response& res) {
      serve_precache_list(res);
    });
    http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      serve_file(req, res);
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) {
        res.set_content(res.status == 404 ? "introuvable\n" : "erreur\n",
                        "text/plain; charset=utf-8");
      }
    });
  }
};

Result<std::unique_ptr<DevServer>> DevServer::open(const ServerOptions& options) {
  std::error_code ec;
  const auto root = fs::canonical(options.root, ec);
  if (ec || !fs::is_directory(root, ec)) {
    return Failure{"le dossier « " + options.root.string() +
                   " » n'existe pas ou n'est pas un dossier"};
  }

  auto state = std::make_unique<State>();
  state->root = root;
  state->host = options.host;
  state->keep_alive = options.keep_alive;
  state->configure();

  if (options.port == 0) {
    state->port = state->http.bind_to_any_port(options.host);
  } else if (state->http.bind_to_port(options.host, options.port)) {
    state->port = options.port;
  }
  if (state->port <= 0) {
    return Failure{"impossible d'écouter sur " + options.host + ":" +
                   std::to_string(options.port) +
                   " (port déjà pris ou adresse invalide)"};
  }

  auto watch = FileWatch::start(root, [hub = &state->hub] { hub->announce(); });
  if (!watch) return Failure{watch.error()};
  state->watch = std::move(watch).value();
  return std::unique_ptr<DevServer>(new DevServer(std::move(state)));
}

DevServer::DevServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

DevServer::~DevServer() {
  stop();
  // The watcher goes first: it calls into the hub.
  state_->watch.reset();
}

int DevServer::port() const { return state_->port; }

std::string DevServer::address() const {
  const bool v6 = state_->host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + state_->host + "]" : state_->host) + ":" +
         std::to_string(state_->port) + "/";
}

Status DevServer::run() {
  if (state_->stopping) return ok();
  if (!state_->http.listen_after_bind()) {
    return Failure{"le serveur s'est arrêté sur une erreur"};
  }
  return ok();
}

void DevServer::stop() {
  // Streams block in the hub; closing it first lets their workers finish so
  // that the pool can be joined.
  state_->stopping = true;
  state_->hub.close();
  state_->http.stop();
}

}  // namespace kavelo::serve
