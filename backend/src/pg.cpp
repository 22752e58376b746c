#include "pg.hpp"

#include <poll.h>

#include <deque>

namespace kb {

namespace {
std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}
}  // namespace

namespace {
// The connection string may be a URI or "key=value" words; either way a dead
// server must not hold a request for long.
PGconn* connect(const std::string& conninfo) {
  const char* keys[] = {"dbname", "connect_timeout", "fallback_application_name", nullptr};
  const char* values[] = {conninfo.c_str(), "5", "kavelo-backend", nullptr};
  return PQconnectdbParams(keys, values, 1);
}
}  // namespace

PgConn::PgConn(const std::string& conninfo) : c_(connect(conninfo), PQfinish) {}

bool PgConn::idle_and_sound() const {
  if (!ok()) return false;
  if (std::chrono::steady_clock::now() - last_answer_ < std::chrono::milliseconds(500)) return true;
  // Nothing is ever owed to a connection between requests: anything to read
  // is the server's farewell (a shutdown or restart, an idle timeout) or the
  // socket's end.
  pollfd p{PQsocket(c_.get()), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

namespace {
// PostgreSQL's refusal in `raw` (or the connection's trouble) as a PgError.
PgError error_of(PGconn* c, const PGresult* raw) {
  std::string state = raw ? field(raw, PG_DIAG_SQLSTATE) : "";
  // The server ending the session (shut down, restarted, the backend killed)
  // leaves the connection useless even before libpq has read its end.
  bool lost = PQstatus(c) != CONNECTION_OK || state.rfind("57P0", 0) == 0;
  std::string msg = raw ? field(raw, PG_DIAG_MESSAGE_PRIMARY) : "";
  if (msg.empty()) msg = PQerrorMessage(c);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (lost || state.empty()) state = lost ? "08006" : "XX000";
  return PgError(msg, state, raw ? field(raw, PG_DIAG_MESSAGE_DETAIL) : "", raw ? field(raw, PG_DIAG_MESSAGE_HINT) : "",
                 lost);
}

std::vector<const char*> values_of(const Params& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}
}  // namespace

PgResult PgConn::exec(const std::string& sql, const Params& params) {
  auto values = values_of(params);
  PGresult* raw = PQexecParams(c_.get(), sql.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
  PgResult res(raw);
  auto st = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return res;
  throw error_of(c_.get(), raw);
}

PgResult PgConn::transaction(bool read_only, const std::vector<std::pair<std::string, Params>>& statements,
                             const std::function<void(const PgResult&)>& check, bool& nothing_ran) {
  PGconn* c = c_.get();
  nothing_ran = true;
  // Statement names not yet known to the server: kept only once it accepted them
  // (a deque, so that a name already sent stays where it is as more are added).
  std::deque<std::pair<std::string, std::string>> preparing;
  std::deque<std::vector<const char*>> values;  // alive until the sync is sent
  // Texts differ by filters, columns and inlined limits: a long-lived
  // connection starts over rather than keep every one of them.
  if (prepared_.size() > 256) {
    exec("deallocate all");
    prepared_.clear();
  }
  bool sent = PQenterPipelineMode(c) == 1;
  auto lost = [&] { return PgError(PQerrorMessage(c), "08006", {}, {}, true); };
  if (!sent) throw lost();
  // begin and commit too: the server then parses nothing at all for a request
  // whose statements it has seen on this connection
  auto send = [&](const std::string& sql, const Params& params) {
    if (!sent) return;
    const std::string* name;
    if (auto it = prepared_.find(sql); it != prepared_.end()) {
      name = &it->second;
    } else {
      auto& fresh = preparing.emplace_back(sql, "k").second;
      fresh += std::to_string(prepared_.size() + preparing.size() - 1);
      name = &fresh;
      sent = PQsendPrepare(c, name->c_str(), sql.c_str(), 0, nullptr) == 1;
    }
    values.push_back(values_of(params));
    sent = sent && PQsendQueryPrepared(c, name->c_str(), int(params.size()), values.back().data(), nullptr, nullptr,
                                       0) == 1;
  };
  static const std::string begin_rw = "begin", begin_ro = "begin read only", commit = "commit";
  send(read_only ? begin_ro : begin_rw, {});
  for (const auto& [sql, params] : statements) send(sql, params);
  if (!check) send(commit, {});
  if (!sent || PQpipelineSync(c) != 1) {
    PQexitPipelineMode(c);
    throw lost();
  }
  // Every result in the order sent, up to the sync: the first refusal is kept,
  // the rest were skipped by the server.
  std::optional<PgError> failure;
  std::optional<PgResult> last;
  std::size_t next_prepare = 0;
  for (;;) {
    PGresult* raw = PQgetResult(c);
    if (!raw) {
      if (PQstatus(c) != CONNECTION_OK) {
        if (!failure) failure = error_of(c, nullptr);
        break;
      }
      continue;  // the end of one statement's results
    }
    PgResult res(raw);
    auto st = PQresultStatus(raw);
    // Only an accepted statement ran; after a refusal the server skips the
    // rest of the pipeline.
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) nothing_ran = false;
    if (st == PGRES_PIPELINE_SYNC) break;
    if (st == PGRES_PIPELINE_ABORTED) continue;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      if (!failure) failure = error_of(c, raw);
      continue;
    }
    // a preparation's answer: no tuples and no command tag
    bool is_prepare = st == PGRES_COMMAND_OK && *PQcmdStatus(raw) == '\0';
    if (is_prepare && next_prepare < preparing.size()) {
      prepared_.emplace(preparing[next_prepare].first, preparing[next_prepare].second);
      ++next_prepare;
    } else if (st == PGRES_TUPLES_OK) {
      last.emplace(std::move(res));
    }
  }
  if (PQstatus(c) != CONNECTION_OK) throw failure ? *failure : lost();
  last_answer_ = std::chrono::steady_clock::now();
  if (failure && failure->connection_lost) {
    c_.reset();  // the server said farewell: never lent again
    throw *failure;
  }
  PQexitPipelineMode(c);
  if (failure) {
    if (PQtransactionStatus(c) != PQTRANS_IDLE) {
      try {
        exec("rollback");
      } catch (const PgError&) {
      }
    }
    throw *failure;
  }
  if (!last) throw PgError("no result", "XX000");
  if (check) {
    try {
      check(*last);
    } catch (...) {
      exec("rollback");
      throw;
    }
    exec("commit");
  }
  return std::move(*last);
}

PgResult one_trip(PgPool& pool, bool read_only, const std::vector<std::pair<std::string, Params>>& statements,
                  const std::function<void(const PgResult&)>& check) {
  for (int attempt = 0;; ++attempt) {
    auto lease = pool.acquire();
    bool nothing_ran = true;
    try {
      return lease->transaction(read_only, statements, check, nothing_ran);
    } catch (const PgError& e) {
      if (!e.connection_lost) throw;
      pool.drop_idle();
      if (!(nothing_ran && attempt == 0)) throw;
    }
  }
}

void PgConn::script(const std::string& sql) {
  PGresult* raw = PQexec(c_.get(), sql.c_str());
  PgResult res(raw);
  auto st = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw PgError(raw ? field(raw, PG_DIAG_MESSAGE_PRIMARY) : "no result", raw ? field(raw, PG_DIAG_SQLSTATE) : "XX000");
  if (PQstatus(c_.get()) != CONNECTION_OK) throw PgError("connection lost", "08006", {}, {}, true);
  if (PQtransactionStatus(c_.get()) != PQTRANS_IDLE) throw PgError("setup left a transaction open", "XX000");
}

PgPool::PgPool(std::string conninfo, std::size_t size, std::chrono::milliseconds wait, std::string setup)
    : conninfo_(std::move(conninfo)), setup_(std::move(setup)), size_(size ? size : 1), wait_(wait) {}

PgPool::Lease PgPool::acquire() {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, wait_, [&] { return !idle_.empty() || out_ < size_; }))
    throw PgUnavailable("toutes les connexions à la base sont occupées");
  ++out_;
  while (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    if (c->idle_and_sound()) return Lease(*this, std::move(c));
  }
  lock.unlock();
  auto c = std::make_unique<PgConn>(conninfo_);
  if (c->ok() && !setup_.empty()) {
    try {
      c->script(setup_);
    } catch (const PgError&) {
      c.reset();
    }
  }
  if (!c || !c->ok()) {
    give_back(nullptr);
    throw PgUnavailable("la base de données ne répond pas");
  }
  return Lease(*this, std::move(c));
}

void PgPool::drop_idle() {
  std::lock_guard lock(m_);
  idle_.clear();
}

void PgPool::give_back(std::unique_ptr<PgConn> conn) {
  {
    std::lock_guard lock(m_);
    --out_;
    // a connection that lost its server is dropped; the next lease opens a new one
    if (conn && conn->ok()) idle_.push_back(std::move(conn));
  }
  cv_.notify_one();
}

Tx::~Tx() {
  if (done_) return;
  try {
    if (c_.ok()) c_.run("rollback");
  } catch (...) {
  }
}

std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace kb
