/*
 * Serves the HTTP side of the backend: it derives the API keys, wires the server and turns each
 * REST request into SQL. A request passes the pre-routing handler (CORS, then API key), then a
 * route that reads the caller from the bearer token, then rest_call, which picks the table or
 * function from the cached schema, builds one statement and runs it under the caller's role.
 * Errors thrown on that path become JSON answers in the route wrapper. Handlers run on several
 * threads and share the pool, the token cache and the schema, the last guarded by its own mutex.
 * bind() must come before listen().
 */
#include "gateway.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "jwt.hpp"
#include "wire.hpp"

namespace kb {

using nlohmann::json;

// Only the first line of an existing file counts, without trailing spaces or carriage returns. A
// line that is too short is an error and the file is left alone, since a new secret would change
// both role keys and void the tokens already signed.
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
  std::error_code ec;
  // The error code is not looked at here: if the folder could not be made, opening the file fails
  // and the check after the write reports it.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // 48 random bytes give 64 base64url characters, all printable, so the secret fits on one line
  // and passes the 32-character minimum at the next start.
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

// The key is itself a token signed with the gateway's secret. The two keys differ by their role
// claim only, and a new secret changes both.
std::string role_key(const std::string& secret, const std::string& role) {
  // fixed instants, so that a key stays the same across restarts
  return jwt_sign({{"iss", "supabase"}, {"ref", "kavelo-local"}, {"role", role}, {"iat", 1767225600},
                   {"exp", 2082758400}},
                  secret);
}

// Members are initialised in the order the class declares them, so the keys are signed from the
// member secret_, already filled, and not from the moved-from parameter. The public URL goes to
// auth_ as a callback because the port is known only after bind().
Gateway::Gateway(Config cfg, std::string secret)
    : cfg_(std::move(cfg)),
      secret_(std::move(secret)),
      anon_key_(role_key(secret_, "anon")),
      service_key_(role_key(secret_, "service_role")),
      pool_(cfg_.db, std::size_t(cfg_.pool_size), std::chrono::milliseconds(cfg_.pool_wait_ms),
            "set time zone 'UTC'; set statement_timeout = " + std::to_string(cfg_.statement_timeout_ms)),
      auth_(cfg_, secret_, pool_, [this] { return public_url(); }) {
  int threads = cfg_.threads;
  // The count is captured by value, as the server calls this factory later, when it starts to
  // listen.
  svr_.new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };
  // A larger body is refused with status 413, to which the error handler in routes() gives a JSON
  // body.
  svr_.set_payload_max_length(std::size_t(cfg_.max_body_bytes));
  svr_.set_read_timeout(30);
  svr_.set_write_timeout(30);
  // longer than a client's pause between two large requests, so that a
  // reused connection is not closed under its feet; bounded by the threads
  svr_.set_keep_alive_timeout(15);
  svr_.set_keep_alive_max_count(1000);
  svr_.set_tcp_nodelay(true);  // small answers leave at once, not after a delayed ACK
  routes();
}

Gateway::~Gateway() { stop(); }

// With a fixed port the library answers only yes or no, so the port is taken from the settings.
// With port 0 it answers the port it chose. Either way bound_port_ is what public_url() uses.
int Gateway::bind() {
  if (cfg_.port == 0) bound_port_ = svr_.bind_to_any_port(cfg_.host);
  else bound_port_ = svr_.bind_to_port(cfg_.host, cfg_.port) ? cfg_.port : -1;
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

// Needs a successful bind() first.
void Gateway::listen() { svr_.listen_after_bind(); }
void Gateway::stop() {
  if (svr_.is_running()) svr_.stop();
}

// Gives the cached schema, or loads it when there is none yet or a reload is asked for. Callers
// hold a shared pointer, so a snapshot in use stays alive and unchanged while another thread
// replaces it.
std::shared_ptr<const Schema> Gateway::schema(bool reload) {
  {
    std::shared_lock lock(schema_m_);
    if (schema_ && !reload) return schema_;
  }
  // The load runs with no lock held, so a slow database does not block readers of the cached
  // schema. Two threads may load at once, and the last to finish is kept. If loading throws, the
  // former schema stays in place.
  auto lease = pool_.acquire();
  auto fresh = std::make_shared<const Schema>(load_schema(*lease));
  std::unique_lock lock(schema_m_);
  schema_ = fresh;
  return schema_;
}

// On refusal the 401 is already written and the caller must only stop. Which of the two keys
// matched is not passed on: the role a request runs under comes from its bearer token.
bool Gateway::check_apikey(const httplib::Request& req, httplib::Response& res) {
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

void Gateway::routes() {
  // The CORS headers are set before any check, so that a page can also read the refusals. A
  // preflight must be answered before the key check, because browsers send it without the apikey
  // header.
  svr_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // the page runs on another origin (the desktop host or a web site)
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Location");
    if (req.method == "OPTIONS") {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS");
      auto asked = req.get_header_value("Access-Control-Request-Headers");
      res.set_header("Access-Control-Allow-Headers",
                     asked.empty() ? "apikey, authorization, content-type, prefer, x-client-info" : asked);
      res.set_header("Access-Control-Max-Age", "86400");
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    // the e-mailed link is opened by a browser, which has no key to give
    bool link = req.method == "GET" && req.path == "/auth/v1/verify";
    // rfind with position 0 tests for a prefix. Paths outside both interfaces go on without a key
    // and meet the router.
    if (!link && (req.path.rfind("/auth/v1/", 0) == 0 || req.path.rfind("/rest/v1/", 0) == 0)) {
      if (!check_apikey(req, res)) return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Answers that already have a body are left as they are. Only bare 413 and 404 statuses get JSON
  // here.
  svr_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413)
      send_json(res, 413, json({{"code", "PGRST413"}, {"message", "Payload Too Large"}, {"details", nullptr}, {"hint", nullptr}}).dump());
    else if (res.status == 404)
      send_json(res, 404, json({{"message", "no Route matched with those values"}}).dump());
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send_json(res, 500, json({{"message", "internal error"}}).dump());
  });

  auth_.mount(svr_);

  // Makes the handler for one method. Exceptions from rest_call are mapped here, and whatever is
  // not caught goes to the exception handler above as a plain 500.
  auto rest = [this](const std::string& method) {
    return [this, method](const httplib::Request& req, httplib::Response& res) {
      Caller who;
      if (!bearer(req, res, secret_, who, true, &tokens_)) return;
      try {
        rest_call(req, res, who, method);
      } catch (const RestError& e) {
        rest_error(res, e.status, e.code, e.what(), e.details, e.hint);
      } catch (const PgUnavailable& e) {
        rest_error(res, 503, "PGRST000", "Could not connect with the database", e.what());
      } catch (const PgError& e) {
        // A lost connection is answered as an unavailable database, not as an error of the
        // statement.
        if (e.connection_lost)
          rest_error(res, 503, "PGRST000", "Could not connect with the database", "connection lost");
        else
          rest_error(res, pg_error_status(e.sqlstate, e.what(), who.role != "anon"), e.sqlstate, e.what(), e.detail,
                     e.hint);
      }
    };
  };
  svr_.Get(R"(/rest/v1/([^/]+))", rest("GET"));
  svr_.Post(R"(/rest/v1/([^/]+))", rest("POST"));
  svr_.Patch(R"(/rest/v1/([^/]+))", rest("PATCH"));
  svr_.Delete(R"(/rest/v1/([^/]+))", rest("DELETE"));
  // "RPC" is an internal label, not an HTTP method. The table route for POST cannot take these
  // paths, since its pattern allows no further slash.
  svr_.Post(R"(/rest/v1/rpc/([^/]+))", rest("RPC"));
  svr_.Get(R"(/rest/v1/?)", [](const httplib::Request&, httplib::Response& res) {
    rest_error(res, 401, "PGRST301", "the root of the REST interface is not open");
  });
}

void Gateway::rest_call(const httplib::Request& req, httplib::Response& res, const Caller& who,
                        const std::string& method) {
  std::string name = req.matches[1];
  Query q(req.params.begin(), req.params.end());
  // The key may come as a URL parameter, and must not reach the statement builders among the
  // filters.
  q.erase(std::remove_if(q.begin(), q.end(), [](const auto& kv) { return kv.first == "apikey"; }), q.end());
  Statement st;
  bool representation = false;
  bool answers_rows = true;  // else a scalar function's value
  if (method == "RPC") {
    // An empty body stands for no arguments. Parsing without exceptions gives a discarded value on
    // bad JSON, which becomes a 400.
    json args = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (args.is_discarded()) throw RestError(400, "PGRST102", "Empty or invalid json");
    auto s = schema(false);
    const FunctionInfo* fn = pick_function(*s, name, args);
    if (!fn) {
      // The function may have been created since the schema was cached, so one reload is tried.
      // Tables below get the same second chance.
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
      // The iterator must be looked up again, as it belongs to the schema just replaced. s has to
      // stay alive while it is in use.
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
      json body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) throw RestError(400, "PGRST102", "Empty or invalid json");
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
  // The statement answers one row: the JSON text, then the number of rows. With no row at all the
  // count stays 0, which a single-object request refuses.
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
  // The values follow $1 to $4 above. The `true` arguments make the settings local to the
  // transaction, so that a pooled connection does not carry one caller's role into the next
  // request.
  statements.emplace_back(settings, Params{who.role, who.claims, method == "RPC" ? "POST" : method, req.path});
  // moved, not copied: an upsert's parameter is the whole snapshot
  statements.emplace_back(std::move(st.sql), std::move(st.params));
  // For a single object, read runs as a callback before the commit, so its exception can undo the
  // write. Otherwise the result is read afterwards.
  auto r = one_trip(pool_, method == "GET", statements, single ? std::function<void(const PgResult&)>(read) : nullptr);
  if (!single) read(r);
  // json_agg of one row is that row between brackets
  if (single && representation && out.size() >= 2) {
    // For example [{"id":1}] becomes {"id":1}.
    out.pop_back();
    out.erase(0, 1);
  }
  if (method == "GET") {
    res.set_header("Content-Range", count ? "0-" + std::to_string(count - 1) + "/*" : "*/*");
    send_json(res, 200, std::move(out));
  } else if (method == "RPC") {
    // A void function answers 204 without a body. A function that gave no text answers the JSON
    // value null.
    if (!representation) res.status = 204;
    else send_json(res, 200, out.empty() ? "null" : std::move(out));
  } else {
    // An insert answers 201 with or without rows. Updates and deletes answer 200 when the rows are
    // sent back, else 204.
    int status = method == "POST" ? 201 : (representation ? 200 : 204);
    res.set_header("Content-Range", "*/" + std::to_string(count));
    if (representation) send_json(res, status, std::move(out));
    else res.status = status;
  }
}

}  // namespace kb
