/*
 * Serves the REST interface and puts the API key check in front of both it and the authentication
 * routes. For each request the server runs the pre-routing check, then the route's token check,
 * then reads the body and calls the handler, which ends in rest_call(). That turns the request
 * into one SQL statement with the help of a cached schema, runs it under the caller's role and
 * shapes the answer. Errors travel as exceptions up to the wrapper made in routes(), which maps
 * them to HTTP statuses. bind() must come before listen(). The schema snapshot and the token cache
 * are shared by all the server's threads.
 */
#include "gateway.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "json_text.hpp"
#include "jwt.hpp"
#include "wire.hpp"

namespace kb {

using nlohmann::json;

// Only the first line of the file counts. A file that opens but holds too short a secret is
// refused rather than replaced, since a new secret would void every key and token signed with the
// old one.
kavelo::Result<std::string> load_or_create_secret(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s;
  if (in) {
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    if (s.size() < 32) return kavelo::Failure{"secret trop court (32 caractères au moins) dans " + path};
    return s;
  }
  auto parent = std::filesystem::path(path).parent_path();
  // An error here is dropped on purpose: if the folder is missing, the write below fails and
  // reports it.
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // 48 random bytes make 64 base64url characters, well over the 32 asked of an existing file.
  s = base64url_encode(random_bytes(48));
  // created owner-only before the secret is written into it
  auto old = ::umask(077);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ::umask(old);
  out << s << "\n";
  if (!out) return kavelo::Failure{"impossible d'écrire le secret dans " + path};
  ::chmod(path.c_str(), 0600);
  return s;
}

// The two instants are 315532800 seconds apart, ten years. Clients hold these keys and
// check_apikey() compares them whole, so a change to any claim here invalidates the keys already
// given out.
std::string role_key(const std::string& secret, const std::string& role) {
  // fixed instants, so that a key stays the same across restarts
  return jwt_sign({{"iss", "supabase"}, {"ref", "kavelo-local"}, {"role", role}, {"iat", 1767225600},
                   {"exp", 2082758400}},
                  secret);
}

namespace {
// Settings must not be negative here, as the casts would turn them into huge limits. With the
// default 32 MiB body, 256 MiB may be in flight; the 64 MiB floor takes over once the largest body
// is under 8 MiB.
HttpLimits limits_of(const Config& cfg) {
  HttpLimits l;
  l.backlog = cfg.listen_backlog;
  l.max_connections = std::size_t(cfg.max_connections);
  l.body_bytes = std::size_t(cfg.max_body_bytes);
  // a few bodies of the largest size at once, and many small ones
  l.bodies_in_flight = std::max<std::size_t>(std::size_t(cfg.max_body_bytes) * 8, 64u << 20);
  l.idle = std::chrono::milliseconds(cfg.idle_timeout_ms);
  l.header = std::chrono::milliseconds(cfg.header_timeout_ms);
  // The fixed part of a body's deadline, to which the server adds the bytes received divided by
  // the minimum rate. By default, 1 MiB received at 16384 bytes per second allows 64 s more, 84 s
  // in all.
  l.grace = std::chrono::milliseconds(cfg.body_timeout_ms);
  l.min_bytes_per_second = std::size_t(cfg.min_body_rate);
  l.threads = cfg.threads;
  return l;
}
}  // namespace

// Members are built in the order the class declares them, so the keys are signed from secret_, the
// parameter having been moved away. The public URL is passed as a function because the port is
// unknown until bind().
Gateway::Gateway(Config cfg, std::string secret)
    : cfg_(std::move(cfg)),
      secret_(std::move(secret)),
      anon_key_(role_key(secret_, "anon")),
      service_key_(role_key(secret_, "service_role")),
      pool_(cfg_.db, std::size_t(cfg_.pool_size), std::chrono::milliseconds(cfg_.pool_wait_ms),
            "set time zone 'UTC'; set statement_timeout = " + std::to_string(cfg_.statement_timeout_ms)),
      auth_(cfg_, secret_, pool_, [this] { return public_url(); }),
      svr_(limits_of(cfg_)) {
  routes();
}

// stop() only starts the shutdown, and a second call does nothing. listen() must have returned
// before the gateway is destroyed, because its threads use these members.
Gateway::~Gateway() { stop(); }

int Gateway::bind() {
  bound_port_ = svr_.bind(cfg_.host, cfg_.port);
  return bound_port_;
}

std::string Gateway::public_url() const {
  std::string url = cfg_.public_url;
  if (url.empty()) {
    std::string host = cfg_.host == "0.0.0.0" ? "127.0.0.1" : cfg_.host == "::" ? "::1" : cfg_.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    url = "http://" + host + ":" + std::to_string(bound_port_);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Returns at once when bind() failed or stop() was already called.
void Gateway::listen() { svr_.run(); }
void Gateway::stop() { svr_.stop(); }
void Gateway::stop_on_signals() { svr_.stop_on_signals(); }

// Callers get an immutable snapshot that stays valid while they hold it, even if another request
// replaces it.
std::shared_ptr<const Schema> Gateway::schema(bool reload) {
  {
    std::shared_lock lock(schema_m_);
    if (schema_ && !reload) return schema_;
  }
  auto lease = pool_.acquire();
  // Loaded without the lock, so other requests keep using the old snapshot meanwhile. Two threads
  // may load at the same time, and the last to finish is kept; if loading throws, the old snapshot
  // stays.
  auto fresh = std::make_shared<const Schema>(load_schema(*lease));
  std::unique_lock lock(schema_m_);
  schema_ = fresh;
  return schema_;
}

// The query parameter counts only when the header is absent or empty. On false the 401 is already
// in `res`. The key merely opens the door: the role a statement runs under comes from the bearer
// token.
bool Gateway::check_apikey(const HttpRequest& req, HttpResponse& res) {
  std::string key = req.get_header_value("apikey");
  if (key.empty() && req.has_param("apikey")) key = req.get_param_value("apikey");
  if (key.empty()) {
    send_json(res, 401,
              json({{"message", "No API key found in request"},
                    {"hint", "No `apikey` request header or url param was found."}})
                  .dump());
    return false;
  }
  if (!same_bytes(key, anon_key_) && !same_bytes(key, service_key_)) {
    send_json(res, 401, json({{"message", "Invalid API key"}, {"hint", "Double check your Supabase `anon` or `service_role` API key."}}).dump());
    return false;
  }
  return true;
}

// Runs twice per REST request: before the body is read, to refuse early, and again in the handler,
// which needs `who` filled. On false the answer is already in `res`.
bool Gateway::rest_caller(const HttpRequest& req, HttpResponse& res, Caller& who) {
  return bearer(req, res, secret_, who, true, &tokens_);
}

void Gateway::routes() {
  // the page runs on another origin (the desktop host or a web site)
  svr_.set_decorate([](HttpResponse& res) {
    // Set on every answer, errors included; without it the page's script could not read even a
    // 401.
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Location");
  });
  // Returning true means `res` is the answer, and no route is looked up.
  svr_.set_pre_routing([this](const HttpRequest& req, HttpResponse& res) {
    // Comes before the key check because a browser's preflight request does not carry the apikey
    // header.
    if (req.method == "OPTIONS") {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS");
      auto asked = req.get_header_value("Access-Control-Request-Headers");
      res.set_header("Access-Control-Allow-Headers",
                     asked.empty() ? "apikey, authorization, content-type, prefer, x-client-info" : asked);
      res.set_header("Access-Control-Max-Age", "86400");
      res.status = 204;
      return true;
    }
    // the e-mailed link is opened by a browser, which has no key to give
    bool link = req.method == "GET" && req.path == "/auth/v1/verify";
    // The path is already percent-decoded, the same string the routes are matched against.
    if (!link && (req.path.rfind("/auth/v1/", 0) == 0 || req.path.rfind("/rest/v1/", 0) == 0))
      return !check_apikey(req, res);
    return false;
  });
  // what the server answers itself, in the shape the path's interface uses
  svr_.set_error_body([](const HttpRequest&, HttpResponse& res) {
    // Called for an error status with an empty body, or when a handler throws, so the messages
    // written by check_apikey() and rest_error() are left as they are.
    if (res.status == 413)
      send_json(res, 413, json({{"code", "PGRST413"}, {"message", "Payload Too Large"}, {"details", nullptr}, {"hint", nullptr}}).dump());
    else if (res.status == 404)
      send_json(res, 404, json({{"message", "no Route matched with those values"}}).dump());
    else if (res.status == 500)
      send_json(res, 500, json({{"message", "internal error"}}).dump());
    else
      send_json(res, res.status, json({{"message", http_reason(res.status)}}).dump());
  });

  auth_.mount(svr_);

  auto rest = [this](const std::string& method) {
    // `method` is captured by value, since the handler outlives routes(). An exception not caught
    // below becomes the server's 500.
    return [this, method](const HttpRequest& req, HttpResponse& res) {
      Caller who;
      if (!rest_caller(req, res, who)) return;
      try {
        rest_call(req, res, who, method);
      } catch (const RestError& e) {
        rest_error(res, e.status, e.code, e.what(), e.details, e.hint);
      } catch (const PgUnavailable& e) {
        rest_error(res, 503, "PGRST000", "Could not connect with the database", e.what());
      } catch (const PgError& e) {
        if (e.connection_lost)
          rest_error(res, 503, "PGRST000", "Could not connect with the database", "connection lost");
        else
          rest_error(res, pg_error_status(e.sqlstate, e.what(), who.role != "anon"), e.sqlstate, e.what(), e.detail,
                     e.hint);
      }
    };
  };
  // a refused token is answered before any body is read
  auto token_first = [this](const HttpRequest& req, HttpResponse& res) {
    Caller who;
    // Inverted because true tells the server that the request has been answered.
    return !rest_caller(req, res, who);
  };
  // The name cannot contain a slash, so /rest/v1/rpc/f never matches the table routes.
  svr_.route("GET", R"(/rest/v1/([^/]+))", rest("GET"), token_first);
  svr_.route("POST", R"(/rest/v1/([^/]+))", rest("POST"), token_first);
  svr_.route("PATCH", R"(/rest/v1/([^/]+))", rest("PATCH"), token_first);
  svr_.route("DELETE", R"(/rest/v1/([^/]+))", rest("DELETE"), token_first);
  svr_.route("POST", R"(/rest/v1/rpc/([^/]+))", rest("RPC"), token_first);
  svr_.route("GET", R"(/rest/v1/?)", [](const HttpRequest&, HttpResponse& res) {
    rest_error(res, 401, "PGRST301", "the root of the REST interface is not open");
  });
}

namespace {
RestError invalid_json(bool too_deep) {
  return RestError(400, "PGRST102", "Empty or invalid json",
                   too_deep ? "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels" : std::string());
}
}  // namespace

void Gateway::rest_call(const HttpRequest& req, HttpResponse& res, const Caller& who,
                        const std::string& method) {
  std::string name = req.matches[1];
  Query q(req.params.begin(), req.params.end());
  // The key may come in the query, where the statement builders would otherwise receive it among
  // the filters.
  q.erase(std::remove_if(q.begin(), q.end(), [](const auto& kv) { return kv.first == "apikey"; }), q.end());
  Statement st;
  bool representation = false;
  bool answers_rows = true;  // else a scalar function's value
  bool too_deep = false;
  if (method == "RPC") {
    json args = parse_json(req.body.empty() ? "{}" : req.body, &too_deep);
    if (args.is_discarded()) throw invalid_json(too_deep);
    auto s = schema(false);
    const FunctionInfo* fn = pick_function(*s, name, args);
    if (!fn) {
      // The function may have been created since the snapshot was taken, hence one reload. If it
      // is still unknown, build_rpc() receives null.
      s = schema(true);
      fn = pick_function(*s, name, args);
    }
    st = build_rpc(name, fn, args);
    representation = !(fn && fn->is_void);
    answers_rows = fn && fn->rows;
  } else {
    auto s = schema(false);
    auto it = s->tables.find(name);
    if (it == s->tables.end()) {
      s = schema(true);
      // The iterator belongs to the snapshot just replaced and must be looked up again in the new
      // one.
      it = s->tables.find(name);
      if (it == s->tables.end())
        throw RestError(404, "PGRST205", "Could not find the table 'public." + name + "' in the schema cache");
    }
    if (method == "GET") {
      st = build_select(name, it->second, q);
      representation = true;
    } else if (method == "DELETE") {
      Prefer prefer = parse_prefer(req.get_header_value("Prefer"));
      representation = prefer.representation;
      st = build_delete(name, it->second, q, prefer);
    } else {
      json body = parse_json(req.body, &too_deep);
      if (body.is_discarded()) throw invalid_json(too_deep);
      Prefer prefer = parse_prefer(req.get_header_value("Prefer"));
      representation = prefer.representation;
      st = method == "POST" ? build_insert(name, it->second, q, req.body, body, prefer)
                            : build_update(name, it->second, q, req.body, body);
    }
  }
  // One object instead of an array: anything but exactly one row is refused,
  // and a write that touched another number of rows is undone.
  bool single = req.get_header_value("Accept").find("application/vnd.pgrst.object+json") != std::string::npos &&
                answers_rows;
  std::string out;
  long long count = 0;
  // The statement answers one row: the JSON text, then the number of rows. A null text becomes
  // empty, which an RPC later sends as "null".
  auto read = [&](const PgResult& r) {
    if (r.rows() > 0) {
      out = r.null(0, 0) ? "" : r.text(0, 0);
      count = std::atoll(r.text(0, 1).c_str());
    }
    if (single && count != 1)
      throw RestError(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                      "The result contains " + std::to_string(count) + " rows");
  };
  // The role, the claims and the statement travel together: one round trip to
  // the database for the whole request (two when one object is asked for,
  // since the commit then waits for the number of rows).
  static const std::string settings =
      "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
      "set_config('request.method', $3, true), set_config('request.path', $4, true)";
  std::vector<std::pair<std::string, Params>> statements;
  statements.reserve(2);
  // Must come first, so that the role is in force when the second statement runs. The `true`
  // arguments limit the settings to the transaction, so they do not pass to the next request on
  // the same pooled connection.
  statements.emplace_back(settings, Params{who.role, who.claims, method == "RPC" ? "POST" : method, req.path});
  // moved, not copied: an upsert's parameter is the whole snapshot
  statements.emplace_back(std::move(st.sql), std::move(st.params));
  auto r = one_trip(pool_, method == "GET", statements, single ? std::function<void(const PgResult&)>(read) : nullptr);
  if (!single) read(r);
  // json_agg of one row is that row between brackets
  if (single && representation && out.size() >= 2) {
    // [{"id":1}] becomes {"id":1}.
    out.pop_back();
    out.erase(0, 1);
  }
  if (method == "GET") {
    res.set_header("Content-Range", count ? "0-" + std::to_string(count - 1) + "/*" : "*/*");
    send_json(res, 200, std::move(out));
  } else if (method == "RPC") {
    if (!representation) res.status = 204;
    else send_json(res, 200, out.empty() ? "null" : std::move(out));
  } else {
    // An insert answers 201 with or without rows to return; an update or delete that returns none
    // answers 204.
    int status = method == "POST" ? 201 : (representation ? 200 : 204);
    res.set_header("Content-Range", "*/" + std::to_string(count));
    if (representation) send_json(res, status, std::move(out));
    else res.status = status;
  }
}

}  // namespace kb
