// libpq behind RAII handles, PostgreSQL's errors as exceptions, and a bounded
// pool of connections that survives the server going away and coming back.
#pragma once
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace kb {

struct PgError : std::runtime_error {
  std::string sqlstate, detail, hint;
  bool connection_lost = false;
  PgError(std::string msg, std::string state, std::string det = {}, std::string hin = {}, bool lost = false)
      : std::runtime_error(std::move(msg)), sqlstate(std::move(state)), detail(std::move(det)),
        hint(std::move(hin)), connection_lost(lost) {}
};

// The pool could not give a connection: the server is down or every
// connection stayed busy for the whole wait.
struct PgUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r, PQclear) {}
  int rows() const { return PQntuples(r_.get()); }
  bool null(int row, int col) const { return PQgetisnull(r_.get(), row, col); }
  // by its length: a snapshot's text is megabytes, not worth a strlen first
  std::string text(int row, int col) const {
    return std::string(PQgetvalue(r_.get(), row, col), std::size_t(PQgetlength(r_.get(), row, col)));
  }
  std::optional<std::string> maybe(int row, int col) const {
    if (null(row, col)) return std::nullopt;
    return text(row, col);
  }

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> r_;
};

using Params = std::vector<std::optional<std::string>>;

class PgConn {
 public:
  explicit PgConn(const std::string& conninfo);
  bool ok() const { return c_ && PQstatus(c_.get()) == CONNECTION_OK; }
  // Open, and nothing waiting to be read: fit to be lent again. A connection
  // that answered a moment ago is taken as it is (the check is a system
  // call, and a transaction lost to a restart is tried again once anyway).
  bool idle_and_sound() const;
  PgResult exec(const std::string& sql, const Params& params = {});
  void run(const std::string& sql) { exec(sql); }
  // Several statements without parameters, in one round trip.
  void script(const std::string& sql);

  // One transaction in one round trip: begin, each statement (prepared once
  // per connection, the preparation sent in the same trip), commit; the last
  // statement's result comes back. With `check`, the commit waits for it:
  // `check` sees that result and throws to have the transaction rolled back
  // (a second trip, only then). Any failure rolls back and throws PgError;
  // `nothing_ran` then says whether the connection was lost before the
  // server answered anything (so the transaction may be tried again).
  PgResult transaction(bool read_only, const std::vector<std::pair<std::string, Params>>& statements,
                       const std::function<void(const PgResult&)>& check, bool& nothing_ran);

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> c_;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
  std::chrono::steady_clock::time_point last_answer_{};
};

class PgPool {
 public:
  // `setup` runs once on every new connection.
  PgPool(std::string conninfo, std::size_t size, std::chrono::milliseconds wait, std::string setup = {});

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConn> conn) : pool_(&pool), conn_(std::move(conn)) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) {}
    Lease(const Lease&) = delete;
    ~Lease() { pool_->give_back(std::move(conn_)); }
    PgConn& operator*() { return *conn_; }
    PgConn* operator->() { return conn_.get(); }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConn> conn_;
  };

  Lease acquire();
  // After a lost connection the others came from the same server: drop them all.
  void drop_idle();

 private:
  void give_back(std::unique_ptr<PgConn> conn);
  std::string conninfo_;
  std::string setup_;
  std::size_t size_;
  std::chrono::milliseconds wait_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<PgConn>> idle_;
  std::size_t out_ = 0;  // leased or being opened
};

// One transaction on a leased connection; rolled back unless committed.
class Tx {
 public:
  Tx(PgConn& c, bool read_only) : c_(c) { c_.run(read_only ? "begin read only" : "begin"); }
  ~Tx();
  void commit() {
    c_.run("commit");
    done_ = true;
  }
  PgResult exec(const std::string& sql, const Params& params = {}) { return c_.exec(sql, params); }

 private:
  PgConn& c_;
  bool done_ = false;
};

// Runs `f` in one transaction on a leased connection. Idle connections that
// outlived a restart of the server are dropped and the transaction opened
// again once; a connection lost in the middle drops the idle ones too.
template <class F>
void with_tx(PgPool& pool, bool read_only, F&& f) {
  for (int attempt = 0;; ++attempt) {
    auto lease = pool.acquire();
    std::optional<Tx> tx;
    try {
      tx.emplace(*lease, read_only);
    } catch (const PgError& e) {
      if (e.connection_lost && attempt == 0) {
        pool.drop_idle();
        continue;
      }
      throw;
    }
    try {
      f(*tx);
    } catch (const PgError& e) {
      if (e.connection_lost) pool.drop_idle();
      throw;
    }
    return;
  }
}

// PgConn::transaction on a leased connection, again once on a fresh one when
// an idle connection turns out to have outlived a restart of the server.
PgResult one_trip(PgPool& pool, bool read_only, const std::vector<std::pair<std::string, Params>>& statements,
                  const std::function<void(const PgResult&)>& check = {});

std::string quote_ident(const std::string& name);

}  // namespace kb
