#include "http_server.hpp"

#include <sys/resource.h>
#include <zlib.h>

#include <array>
#include <utility>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace kb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string HttpRequest::get_header_value(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

std::string HttpRequest::get_param_value(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

std::string HttpResponse::get_header_value(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

const char* http_reason(int status) {
  auto text = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return text.empty() ? "Unknown" : text.data();
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences as bytes (a broken one stays as it is); "+" as a space in a query.
std::string decoded(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (query && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

void parse_target(std::string_view target, HttpRequest& req) {
  auto q = target.find('?');
  req.path = decoded(target.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      req.params.emplace(decoded(pair.substr(0, eq), true),
                         eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

bool accepts_gzip(const std::string& accept_encoding) {
  // "gzip" named, and not with q=0
  auto at = accept_encoding.find("gzip");
  if (at == std::string::npos) return false;
  auto end = accept_encoding.find(',', at);
  auto part = accept_encoding.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return part.find("q=0") == std::string::npos || part.find("q=0.") != std::string::npos;
}

// gzip at zlib's fastest level: a large answer leaves in a fraction of its
// size for little work, a small one is not worth the header.
std::optional<std::string> gzipped(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, uLong(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Each connection is a descriptor: the soft limit goes up to the hard one.
std::size_t raise_descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    ::getrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : std::size_t(r.rlim_cur);
}

}  // namespace

class Connection;

// One thread and its own event loop: the connections given to it are read,
// handled and answered there, one request at a time each, without handing
// anything to another thread (a hand-over costs two wake-ups per request).
struct Loop {
  std::list<Connection*> members;  // before the context, which may end the last of them
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  // Deadlines are kept by the connections and read here a few times a
  // second, rather than a timer set and cancelled at every phase of every
  // request (each a system call when it becomes the earliest).
  asio::steady_timer sweeper{io};
  void sweep();
};

struct HttpServer::Impl {
  HttpServer& owner;
  HttpLimits limits;
  // before the loops: connections that outlive them reach these as they go
  std::mutex m;                                  // guards the two that follow
  std::size_t connections = 0;
  std::list<std::weak_ptr<Connection>> idle;     // waiting for their next request, longest first
  // loops[0] accepts and keeps time; the others serve the connections
  std::vector<std::unique_ptr<Loop>> loops;
  std::size_t next_loop = 0;
  tcp::acceptor acceptor;
  asio::steady_timer accept_pause, drain;
  std::optional<asio::signal_set> signals;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> body_bytes{0};  // of every body being read or handled
  std::size_t cap;
  Clock::time_point drain_until;
  asio::thread_pool slow;  // for handlers that may wait long (sending mail); joined first

  static std::vector<std::unique_ptr<Loop>> make_loops(int n) {
    std::vector<std::unique_ptr<Loop>> v;
    for (int i = 0; i < n + 1; ++i) v.push_back(std::make_unique<Loop>());
    return v;
  }

  Impl(HttpServer& o, HttpLimits l)
      : owner(o),
        limits(l),
        loops(make_loops(std::max(1, l.threads))),
        acceptor(loops[0]->io),
        accept_pause(loops[0]->io),
        drain(loops[0]->io),
        slow(std::size_t(std::max(1, l.slow_threads))) {
    // a few descriptors stay for the database, the files and the mail
    std::size_t fds = raise_descriptor_limit();
    cap = std::min(limits.max_connections, fds > 128 ? fds - 64 : fds / 2);
  }

  bool reserve(std::size_t n) {
    if (n == 0) return true;
    auto before = body_bytes.fetch_add(n);
    if (before + n <= limits.bodies_in_flight) return true;
    body_bytes.fetch_sub(n);
    return false;
  }
  void release(std::size_t n) { body_bytes.fetch_sub(n); }

  void accept();
  void shed_longest_idle();
  void begin_stop();
  void wait_for_drain();
};

// One client connection, on its loop: wait, header, body, handler, answer,
// and again while the client keeps it alive.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& s, Loop& loop, tcp::socket socket) : s_(s), loop_(loop), socket_(std::move(socket)) {
    std::lock_guard lock(s_.m);
    ++s_.connections;
  }
  ~Connection() {
    release();
    if (member_) loop_.members.erase(at_);
    std::lock_guard lock(s_.m);
    if (in_idle_) s_.idle.erase(idle_at_);
    --s_.connections;
  }

  void start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->at_ = self->loop_.members.insert(self->loop_.members.end(), self.get());
      self->member_ = true;
      self->wait_for_request();
    });
  }

  // From the loop's sweeper.
  void check(Clock::time_point now) {
    if (now.time_since_epoch().count() >= deadline_.load(std::memory_order_relaxed)) close();
  }

  // Made room for a newcomer, or the server stops: closed if still idle.
  void shed() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->close();
    });
  }

  // Called with the server's lock held.
  void forget_idle() { in_idle_ = false; }

 private:
  using Parser = bhttp::request_parser<bhttp::string_body>;

  // Past it, whatever is under way ends with the connection.
  void arm(Clock::time_point when) { deadline_.store(when.time_since_epoch().count(), std::memory_order_relaxed); }
  void disarm() { deadline_.store(Clock::time_point::max().time_since_epoch().count(), std::memory_order_relaxed); }

  void close() {
    beast::error_code ec;
    disarm();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  void release() {
    if (reserved_) s_.release(reserved_);
    reserved_ = 0;
  }

  void mark_idle(bool idle) {
    std::lock_guard lock(s_.m);
    if (idle && !in_idle_) {
      idle_at_ = s_.idle.insert(s_.idle.end(), weak_from_this());
      in_idle_ = true;
    } else if (!idle && in_idle_) {
      s_.idle.erase(idle_at_);
      in_idle_ = false;
    }
  }

  void wait_for_request() {
    busy_ = false;
    if (s_.stopping.load()) return close();
    if (buffer_.size() > 0) return read_header();  // the next request is already here
    mark_idle(true);
    arm(Clock::now() + s_.limits.idle);
    // no buffer while waiting: an idle connection holds nothing but its socket
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->mark_idle(false);
      if (ec || self->s_.stopping.load()) return self->close();
      self->read_header();
    });
  }

  void read_header() {
    busy_ = true;
    parser_.emplace();
    parser_->header_limit(std::uint32_t(s_.limits.header_bytes));
    // the body's limit is the route's, checked once the header is known
    // (not boost::none: this version of Beast compares a length with it as if it were 0)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    req_ = HttpRequest{};
    res_ = HttpResponse{};
    route_ = nullptr;
    arm(Clock::now() + s_.limits.header);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return refuse(431);
    if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted || ec == asio::error::eof ||
        ec == asio::error::connection_reset || !socket_.is_open())
      return close();
    if (ec) return refuse(400);
    auto& msg = parser_->get();
    req_.method = std::string(msg.method_string());
    parse_target(std::string_view(msg.target().data(), msg.target().size()), req_);
    for (const auto& f : msg) req_.headers.emplace(std::string(f.name_string()), std::string(f.value()));
    keep_ = msg.keep_alive();
    if (s_.owner.pre_routing_ && s_.owner.pre_routing_(req_, res_)) return answer_early();
    for (const auto& r : s_.owner.routes_) {
      if (r.method == req_.method && req_.path.compare(0, r.prefix.size(), r.prefix) == 0 &&
          std::regex_match(req_.path, req_.matches, r.pattern)) {
        route_ = &r;
        break;
      }
    }
    if (!route_) return refuse(404);
    limit_ = route_->max_body ? route_->max_body : s_.limits.body_bytes;
    auto announced = parser_->content_length();
    // refused now, not once a gigabyte has been read
    if (announced && *announced > limit_) return refuse(413);
    if (route_->before_body && route_->before_body(req_, res_)) return answer_early();
    if (parser_->is_done()) return dispatch();
    if (announced && !take(std::size_t(*announced))) return refuse(503);
    parser_->body_limit(limit_);
    body_start_ = Clock::now();
    if (beast::iequals(req_.get_header_value("Expect"), "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, msg.version());
      arm(Clock::now() + s_.limits.header);
      bhttp::async_write(socket_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // Counts `total` bytes of body against what all connections may hold at once.
  bool take(std::size_t total) {
    if (total <= reserved_) return true;
    if (!s_.reserve(total - reserved_)) return false;
    reserved_ = total;
    return true;
  }

  void read_body() {
    std::size_t received = parser_->get().body().size();
    // an overall deadline at a minimum average rate, not a wait per read
    auto allowed = s_.limits.grace + std::chrono::milliseconds(received * 1000 / std::max<std::size_t>(1, s_.limits.min_bytes_per_second));
    arm(body_start_ + allowed);
    bhttp::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == bhttp::error::body_limit) return self->refuse(413);
      if (ec) return self->close();
      // a chunked body is counted as it grows
      if (!self->take(self->parser_->get().body().size())) return self->refuse(503);
      if (self->parser_->is_done()) return self->dispatch();
      self->read_body();
    });
  }

  void dispatch() {
    disarm();
    req_.body = std::move(parser_->get().body());
    parser_.reset();
    if (!route_->offload) {
      handle();
      return send();
    }
    // a handler that may wait long leaves the loop to its other connections
    asio::post(s_.slow, [self = shared_from_this()] {
      self->handle();
      asio::post(self->socket_.get_executor(), [self] { self->send(); });
    });
  }

  void handle() {
    auto& srv = s_.owner;
    try {
      route_->handler(req_, res_);
    } catch (...) {
      res_ = HttpResponse{};
      res_.status = 500;
      if (srv.error_body_) srv.error_body_(req_, res_);
    }
    finish();
  }

  // The server's own answer, as the error shapes want it.
  void refuse(int status) {
    res_ = HttpResponse{};
    res_.status = status;
    answer_early();
  }

  // Answered before the body was read: the connection cannot serve another
  // request unless the body was empty.
  void answer_early() {
    if (parser_ && !parser_->is_done()) {
      keep_ = false;
      unread_ = true;
    }
    if (res_.status == 400 || res_.status == 431) keep_ = false;
    finish();
    send();
  }

  // What every answer gets: the error body, the decorations, gzip when worth it.
  void finish() {
    auto& srv = s_.owner;
    if (res_.status >= 400 && res_.body.empty() && srv.error_body_) srv.error_body_(req_, res_);
    if (srv.decorate_) srv.decorate_(res_);
    if (res_.body.size() >= 1024 && !res_.headers.count("Content-Encoding") &&
        accepts_gzip(req_.get_header_value("Accept-Encoding"))) {
      auto type = res_.get_header_value("Content-Type");
      if (type.rfind("application/json", 0) == 0 || type.rfind("text/", 0) == 0) {
        if (auto z = gzipped(res_.body)) {
          res_.body = std::move(*z);
          res_.set_header("Content-Encoding", "gzip");
          res_.set_header("Vary", "Accept-Encoding");
        }
      }
    }
  }

  void send() {
    auto out = std::make_shared<bhttp::response<bhttp::string_body>>();
    out->result(static_cast<unsigned>(res_.status));
    out->version(11);
    for (const auto& [k, v] : res_.headers) out->insert(k, v);
    out->body() = std::move(res_.body);
    out->keep_alive(keep_ && !s_.stopping.load());
    out->prepare_payload();
    keep_ = out->keep_alive();
    auto allowed = s_.limits.grace + std::chrono::milliseconds(out->body().size() * 1000 / std::max<std::size_t>(1, s_.limits.min_bytes_per_second));
    arm(Clock::now() + allowed);
    bhttp::async_write(socket_, *out, [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
      self->release();
      self->req_ = HttpRequest{};
      self->res_ = HttpResponse{};
      if (ec) return self->close();
      if (self->unread_) return self->linger();
      if (!self->keep_) return self->close();
      if (self->buffer_.size() == 0) self->buffer_.shrink_to_fit();
      self->wait_for_request();
    });
  }

  // The client may still be sending the body it announced: what it sends is
  // read and dropped for a moment, so that the answer is not lost to a reset.
  void linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    parser_.reset();
    buffer_ = beast::flat_buffer();
    arm(Clock::now() + std::chrono::seconds(2));
    drop();
  }
  void drop() {
    socket_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drop();
    });
  }

  HttpServer::Impl& s_;
  Loop& loop_;
  tcp::socket socket_;
  std::atomic<Clock::rep> deadline_{Clock::time_point::max().time_since_epoch().count()};
  std::list<Connection*>::iterator at_;
  bool member_ = false;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  HttpRequest req_;
  HttpResponse res_;
  const HttpServer::Route* route_ = nullptr;
  std::size_t limit_ = 0, reserved_ = 0;
  Clock::time_point body_start_;
  bool keep_ = true, unread_ = false, busy_ = false;
  bool in_idle_ = false;  // guarded by the server's lock
  std::list<std::weak_ptr<Connection>>::iterator idle_at_;
  std::array<char, 4096> sink_{};
};

void Loop::sweep() {
  sweeper.expires_after(std::chrono::milliseconds(200));
  sweeper.async_wait([this](beast::error_code ec) {
    if (ec) return;
    auto now = Clock::now();
    // closing only cancels what is pending: no member leaves the list meanwhile
    for (auto* c : members) c->check(now);
    sweep();
  });
}

void HttpServer::Impl::shed_longest_idle() {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(m);
    while (!victim && !idle.empty()) {
      victim = idle.front().lock();
      if (victim) victim->forget_idle();
      idle.pop_front();
    }
  }
  if (victim) victim->shed();
}

void HttpServer::Impl::accept() {
  auto& loop = *loops[1 + next_loop++ % (loops.size() - 1)];
  acceptor.async_accept(loop.io, [this, &loop](beast::error_code ec, tcp::socket socket) {
    if (stopping.load() || !acceptor.is_open()) return;
    if (ec) {
      // out of descriptors: a pause, not a loop that spins on the error
      if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM) {
        accept_pause.expires_after(std::chrono::milliseconds(100));
        accept_pause.async_wait([this](beast::error_code) { accept(); });
        return;
      }
      return accept();
    }
    std::size_t open;
    {
      std::lock_guard lock(m);
      open = connections;
    }
    if (open >= cap) shed_longest_idle();
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(*this, loop, std::move(socket))->start();
    accept();
  });
}

void HttpServer::Impl::begin_stop() {
  asio::post(loops[0]->io, [this] {
    beast::error_code ec;
    acceptor.close(ec);
    accept_pause.cancel();
    if (signals) signals->cancel(ec);
    // idle connections go at once; those under way finish their request
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(m);
      for (auto& w : idle)
        if (auto c = w.lock()) {
          c->forget_idle();
          all.push_back(std::move(c));
        }
      idle.clear();
    }
    for (auto& c : all) c->shed();
    drain_until = Clock::now() + std::chrono::seconds(5);
    wait_for_drain();
  });
}

void HttpServer::Impl::wait_for_drain() {
  std::size_t open;
  {
    std::lock_guard lock(m);
    open = connections;
  }
  if (open == 0 || Clock::now() >= drain_until) {
    for (auto& l : loops) {
      l->guard.reset();
      l->io.stop();
    }
    return;
  }
  drain.expires_after(std::chrono::milliseconds(20));
  drain.async_wait([this](beast::error_code) { wait_for_drain(); });
}

HttpServer::HttpServer(HttpLimits limits) : limits_(limits), impl_(std::make_unique<Impl>(*this, limits)) {}

HttpServer::~HttpServer() {
  stop();
  impl_->slow.join();
}

void HttpServer::route(const std::string& method, const std::string& pattern, HttpHandler handler,
                       HttpCheck before_body, std::size_t max_body, bool may_wait_long) {
  // the literal start of the pattern, compared before the regular expression runs
  auto special = pattern.find_first_of("\\^$.|?*+()[]{}");
  // a quantifier makes the character before it optional too
  if (special != std::string::npos && special > 0 && std::string_view("?*{").find(pattern[special]) != std::string_view::npos)
    --special;
  routes_.push_back({method, std::regex(pattern), pattern.substr(0, special), std::move(handler), std::move(before_body),
                     max_body, may_wait_long});
}

int HttpServer::bind(const std::string& host, int port) {
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) {
    // a name: its first address
    tcp::resolver resolver(impl_->loops[0]->io);
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec || found.empty()) return -1;
    address = found.begin()->endpoint().address();
  }
  tcp::endpoint at(address, static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  a.open(at.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(limits_.backlog, ec);
  if (ec) {
    a.close(ec);
    return -1;
  }
  return a.local_endpoint().port();
}

void HttpServer::run() {
  if (impl_->stopping.load() || !impl_->acceptor.is_open()) return;
  asio::post(impl_->loops[0]->io, [this] { impl_->accept(); });
  for (auto& l : impl_->loops) asio::post(l->io, [&l] { l->sweep(); });
  std::vector<std::thread> more;
  for (std::size_t i = 1; i < impl_->loops.size(); ++i) more.emplace_back([this, i] { impl_->loops[i]->io.run(); });
  impl_->loops[0]->io.run();
  for (auto& t : more) t.join();
}

void HttpServer::stop() {
  if (!impl_->stopping.exchange(true)) impl_->begin_stop();
}

void HttpServer::stop_on_signals() {
  impl_->signals.emplace(impl_->loops[0]->io, SIGINT, SIGTERM);
  impl_->signals->async_wait([this](beast::error_code ec, int) {
    if (!ec) stop();
  });
}

}  // namespace kb
