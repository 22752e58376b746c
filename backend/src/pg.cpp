#include "pg.hpp"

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

PgResult PgConn::exec(const std::string& sql, const Params& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* raw = PQexecParams(c_.get(), sql.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
  PgResult res(raw);
  auto st = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return res;
  bool lost = PQstatus(c_.get()) != CONNECTION_OK;
  std::string state = raw ? field(raw, PG_DIAG_SQLSTATE) : "";
  std::string msg = raw ? field(raw, PG_DIAG_MESSAGE_PRIMARY) : "";
  if (msg.empty()) msg = PQerrorMessage(c_.get());
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (lost || state.empty()) state = lost ? "08006" : "XX000";
  throw PgError(msg, state, raw ? field(raw, PG_DIAG_MESSAGE_DETAIL) : "",
                raw ? field(raw, PG_DIAG_MESSAGE_HINT) : "", lost);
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
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(c));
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
