/*
 * Drives simulated devices against a backend and checks afterwards that what it acknowledged was
 * really written. drive starts one thread per device; each repeats its exchange of read, deposit,
 * read and sign-in through a Transport, which carries the same Call over HTTP or straight to
 * PostgreSQL. Devices keep their own figures and merge them into Shared under its mutex when they
 * stop, while attempts and acknowledgements go into the Ledger as they happen. The journal trigger
 * must be in place before the first deposit, and verify belongs after drive has returned, because
 * it compares the ledger, the journal and the live table.
 */
#include "charge.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <unordered_map>

#include "jwt.hpp"
#include "pg.hpp"
#include "rest.hpp"
#include "wire.hpp"

namespace kb::charge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 16;  // pieces per account: a year of months and a few small collections
constexpr int kTries = 6;  // a deposit and its retries after conflicts, as the page makes them

// One request as the page's client makes it: a table read, a remote
// function, or an upsert.
struct Call {
  std::string method;  // GET, POST or RPC
  std::string name;
  Query query;         // decoded
  std::string body, prefer;
};

struct Answer {
  int status = 0;  // 0: no answer at all
  std::string body;
};

// Each device owns one transport and calls it from its own thread, so implementations keep a
// connection and buffers without locking. Failure to get an answer is reported as status 0, not
// thrown.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Answer ask(const Call& c) = 0;
};

// A browser's page: one kept-alive connection, opened again when lost.
class Http final : public Transport {
 public:
  Http(int port, std::string anon, const Account& a) : port_(port), anon_(std::move(anon)), bearer_("Bearer " + a.token) {}

  // Sends one request and waits for its answer. A failed connect, write or read gives status 0 and
  // nothing is sent again here: a lost answer does not tell whether the write was committed, so
  // the caller decides.
  Answer ask(const Call& c) override {
    beast::error_code ec;
    if (!open_) {
      socket_ = tcp::socket(io_);
      socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
      if (ec) return {};
      socket_.set_option(tcp::no_delay(true));
      // a gateway that stops answering must not hold a device for good
      timeval tv{30, 0};
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // Bytes left over from a lost connection would otherwise be parsed as the start of the next
      // answer.
      buffer_.clear();
      open_ = true;
    }
    std::string target = "/rest/v1/" + std::string(c.method == "RPC" ? "rpc/" : "") + c.name;
    char sep = '?';
    for (const auto& [k, v] : c.query) {
      target += sep + url_encode(k) + "=" + url_encode(v);
      sep = '&';
    }
    http::request<http::string_body> req{c.method == "GET" ? http::verb::get : http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set("apikey", anon_);
    req.set(http::field::authorization, bearer_);
    req.set(http::field::content_type, "application/json");
    if (!c.prefer.empty()) req.set("Prefer", c.prefer);
    if (c.method != "GET") req.body() = c.body;
    req.prepare_payload();
    http::write(socket_, req, ec);
    http::response_parser<http::string_body> parser;
    // Allows answers of up to 64 MiB (64 * 2^20 = 67108864 bytes), above the parser's own default
    // limit.
    parser.body_limit(64u << 20);
    if (!ec) http::read(socket_, buffer_, parser, ec);
    // A failed write skips the read and lands here too. The connection may hold half an exchange,
    // so it is given up and the next call opens another.
    if (ec) {
      open_ = false;
      return {};
    }
    auto& res = parser.get();
    if (!res.keep_alive()) open_ = false;
    return {int(res.result_int()), std::move(res.body())};
  }

 private:
  int port_;
  std::string anon_, bearer_;
  asio::io_context io_;
  tcp::socket socket_{io_};
  beast::flat_buffer buffer_;
  bool open_ = false;
};

// The same request as the gateway would send it to PostgreSQL: the role, the
// claims and the statement in one transaction, in one round trip, each
// statement prepared once per connection.
class Direct final : public Transport {
 public:
  Direct(std::string db, const Account& a) : db_(std::move(db)), claims_(a.claims) {}

  // Builds the statement for the call, runs it behind the settings in one transaction and turns
  // the outcome into an HTTP-like status and body, so that Device treats both transports alike.
  Answer ask(const Call& c) override {
    if (!conn_ || !conn_->ok()) {
      // Runs on the first call and again after a lost connection. The session settings belong to
      // the connection, so they are set anew, and the schema is loaded again with them.
      conn_ = std::make_unique<PgConn>(db_);
      if (!conn_->ok()) return {};
      conn_->script("set time zone 'UTC'; set statement_timeout = 15000");
      schema_ = load_schema(*conn_);
    }
    // The last argument, true, limits each setting to the current transaction. The role and claims
    // therefore end with it and have to be sent along with every statement.
    static const std::string settings =
        "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
        "set_config('request.method', $3, true), set_config('request.path', $4, true)";
    std::string path = "/rest/v1/" + std::string(c.method == "RPC" ? "rpc/" : "") + c.name;
    // the gateway reads the query as its server hands it over: sorted by name
    Query q = c.query;
    // The sort is stable so that two filters on the same name keep the order in which the caller
    // gave them.
    std::stable_sort(q.begin(), q.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    try {
      Statement st;
      int status = 200;
      if (c.method == "RPC") {
        json args = json::parse(c.body);
        st = build_rpc(c.name, pick_function(schema_, c.name, args), args);
      } else if (c.method == "GET") {
        st = build_select(c.name, schema_.tables.at(c.name), q);
      } else {
        st = build_insert(c.name, schema_.tables.at(c.name), q, c.body, json::parse(c.body), parse_prefer(c.prefer));
        status = 201;
      }
      std::vector<std::pair<std::string, Params>> statements;
      statements.emplace_back(settings, Params{"authenticated", claims_, c.method == "RPC" ? "POST" : c.method, path});
      statements.emplace_back(std::move(st.sql), std::move(st.params));
      // The call wants this flag, but its value is not used here: a lost connection is reported as
      // status 0 either way.
      bool nothing_ran = true;
      auto r = conn_->transaction(c.method == "GET", statements, nullptr, nothing_ran);
      // The whole answer is the first column of the first row; no row or a null becomes an empty
      // body.
      return {status, r.rows() > 0 && !r.null(0, 0) ? r.text(0, 0) : ""};
    } catch (const PgError& e) {
      if (e.connection_lost) {
        conn_.reset();
        return {};
      }
      // deposit reads code and details from this body to tell a conflict from other refusals and
      // to find the piece that moved.
      return {pg_error_status(e.sqlstate, e.what(), true),
              json{{"code", e.sqlstate}, {"message", e.what()}, {"details", e.detail}}.dump()};
    }
  }

 private:
  std::string db_, claims_;
  std::unique_ptr<PgConn> conn_;
  Schema schema_;
};

// State common to the devices of one run. The two atomics are set by drive and polled by the
// devices; the mutex guards latencies, totals and first, which a device touches once, when it
// ends.
struct Shared {
  const Run& run;
  Ledger& ledger;
  std::atomic<bool> measuring{false}, stop{false};
  std::mutex m;
  std::vector<double> latencies;  // ms, in the measured window
  Figures totals;
  // True until one device has merged its figures. totals.least starts at 0, so taking a minimum
  // from the outset would leave it at 0.
  bool first = true;
};

// One simulated browser, living on a single thread. It remembers how far it has read and the last
// known cursor of each piece, which it sends as the base of its next write.
class Device {
 public:
  // The seed depends only on the device number, so devices draw different sequences and a device
  // draws the same one in each run: number 0 is seeded with 1, number 2 with 15839.
  Device(Shared& s, const Account& a, int number, std::unique_ptr<Transport> t)
      : s_(s), account_(a), id_("appareil-" + std::to_string(number)), tag_(s.run.tag), rng_(std::uint32_t(number) * 7919u + 1),
        t_(std::move(t)) {}

  void live() {
    while (!s_.stop.load()) {
      // An exchange counts only if the window was open both when it began and when it ended; those
      // straddling either edge are left out.
      bool counted = s_.measuring.load();
      if (exchange() && counted && s_.measuring.load()) ++mine_.exchanges;
    }
    // Merging once at the end keeps devices from contending for this mutex while they are being
    // timed.
    std::lock_guard lock(s_.m);
    s_.latencies.insert(s_.latencies.end(), latencies_.begin(), latencies_.end());
    s_.totals.least = s_.first ? mine_.exchanges : std::min(s_.totals.least, mine_.exchanges);
    s_.first = false;
    s_.totals.exchanges += mine_.exchanges;
    s_.totals.requests += mine_.requests;
    s_.totals.conflicts += mine_.conflicts;
    s_.totals.deadlocks += mine_.deadlocks;
    s_.totals.failures += mine_.failures;
    for (auto& r : mine_.refusals)
      if (s_.totals.refusals.size() < 8) s_.totals.refusals.push_back(std::move(r));
  }

 private:
  Answer ask(const Call& c) {
    auto t0 = Clock::now();
    auto a = t_->ask(c);
    // Looked at after the answer, so a request sent during the warmup but answered inside the
    // window is timed and counted. Conflicts, deadlocks and failures do not look at the window and
    // are counted from the warmup on.
    if (s_.measuring.load()) {
      latencies_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ++mine_.requests;
    }
    return a;
  }

  // Notes a failure and always returns false, so that callers can end the exchange with it in one
  // statement. Each device keeps three messages at most, with the body cut at 200 bytes.
  bool failed(const Answer& a, const char* what) {
    ++mine_.failures;
    if (mine_.refusals.size() < 3)
      mine_.refusals.push_back(std::string(what) + " " + std::to_string(a.status) + " " + a.body.substr(0, 200));
    // the page waits longer; this keeps a device from spinning on a server that is away
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  }

  // The rows since the cursor, from the other devices; or one row, whoever wrote it.
  bool receive(const std::string& only = {}) {
    // Reads page by page until one holds fewer than 200 rows: 450 rows take three requests, and
    // exactly 200 take a second, empty one. Asking for a single piece ends after one request.
    for (;;) {
      Call c{"GET", "pieces", {}, {}, {}};
      if (only.empty())
        c.query = {{"select", "cle,data,curseur"}, {"curseur", "gt." + std::to_string(cursor_)},
                   {"appareil", "neq." + id_}, {"order", "curseur.asc"}, {"limit", "200"}};
      else
        c.query = {{"select", "cle,data,curseur"}, {"cle", "eq." + only}};
      auto a = ask(c);
      if (a.status != 200) return failed(a, "lecture");
      // Parsing without exceptions yields a discarded value on bad input, which is not an array
      // and so is caught by the next check.
      auto rows = json::parse(a.body, nullptr, false);
      if (!rows.is_array()) return failed(a, "lecture illisible");
      for (const auto& r : rows) {
        long long cur = r.value("curseur", 0LL);
        bases_[r.value("cle", "")] = cur;
        // Reading a single piece must not move the cursor: it could jump over rows from other
        // devices that have lower cursors and have not been read yet.
        if (only.empty()) cursor_ = std::max(cursor_, cur);
      }
      if (!only.empty() || rows.size() < 200) return true;
    }
  }

  // Writes one or two pieces and returns true once they are acknowledged. After a conflict or a
  // deadlock it reads the current cursors and tries again with newly drawn pieces, up to kTries
  // times; another refusal ends it at once.
  bool deposit() {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      // Every attempt gets an id of its own, such as t:appareil-3-1 and then t:appareil-3-2, so
      // verify can count journal rows per attempt without mixing a refused one with its retry.
      std::string w = tag_ + ":" + id_ + "-" + std::to_string(++writes_);
      json lot = json::array();
      int n = 1 + int(rng_() % 2);
      int first = int(rng_() % kKeys);
      for (int i = 0; i < n; ++i) {
        // Adding 100 and dropping the first digit pads to two digits: with first = 14 and i = 1,
        // (14 + 5) % 16 is 3, 103 becomes 03 and the key is blocks:2026-03. The step of 5 keeps
        // the two keys of one deposit distinct.
        std::string cle = "blocks:2026-" + std::to_string(100 + (first + i * 5) % kKeys).substr(1);
        std::string text(600 + rng_() % 800, char('a' + rng_() % 26));
        // The base is the cursor this write builds on, or 0 for a piece the device has not seen.
        // The id goes inside data as w, where the journal trigger picks it up.
        lot.push_back({{"cle", cle},
                       {"data", {{"t", text}, {"m", json::object()}, {"w", w}}},
                       {"appareil", id_},
                       {"base", bases_.count(cle) ? bases_[cle] : 0}});
      }
      {
        // Noted before sending, so that a deposit whose answer gets lost is still checked for
        // having been written in part. The block releases the lock before the request goes out.
        std::lock_guard lock(s_.ledger.m);
        s_.ledger.attempts.emplace_back(w, n);
      }
      auto a = ask({"RPC", "pieces_deposer", {}, json{{"lignes", lot}}.dump(), {}});
      if (a.status == 200) {
        auto rows = json::parse(a.body, nullptr, false);
        if (!rows.is_array()) return failed(a, "dépôt illisible");
        std::lock_guard lock(s_.ledger.m);
        for (const auto& r : rows) {
          std::string cle = r.value("cle", "");
          long long cur = r.value("curseur", 0LL);
          // The paged read leaves out this device's own rows, so the acknowledgement is where it
          // normally learns the cursors of what it wrote.
          bases_[cle] = cur;
          s_.ledger.acks.push_back({account_.id, cle, w, cur});
        }
        return true;
      }
      // A body that is not a JSON object, such as the empty one of a lost connection, gives an
      // empty code and falls through to the failure below.
      auto why = json::parse(a.body, nullptr, false);
      std::string code = why.is_object() ? why.value("code", "") : "";
      if (code == "40001") ++mine_.conflicts;
      else if (code == "40P01") ++mine_.deadlocks;
      else return failed(a, "dépôt");
      // read, merge, send again, as the page does; the refusal names the piece that moved
      if (!receive()) return false;
      // The piece is read by key because the paged read may not show it: its latest version can be
      // this device's own, for instance from a deposit whose answer was lost.
      if (code == "40001" && why["details"].is_string() && !receive(why["details"].get<std::string>())) return false;
    }
    // Six refusals in a row count as one failure, reported with status 0.
    return failed({}, "trop de conflits");
  }

  // One full round, abandoned at the first step that fails. The closing upsert names the same user
  // and device each time, so it renews a single row instead of adding one per round.
  bool exchange() {
    if (!receive() || !deposit() || !receive()) return false;
    auto a = ask({"POST", "appareils", {{"on_conflict", "user_id,appareil"}},
                  json{{"appareil", id_}, {"genre", "navigateur"}, {"nom", "Chromium sur Linux"}}.dump(),
                  "resolution=merge-duplicates,return=minimal"});
    if (a.status != 201) return failed(a, "appareil");
    return true;
  }

  // This and the account are held by reference; drive joins the threads before either goes away.
  Shared& s_;
  const Account& account_;
  std::string id_, tag_;
  std::mt19937 rng_;
  std::unique_ptr<Transport> t_;
  // Starting from 0 makes the first read fetch everything the other devices have ever written to
  // the account.
  long long cursor_ = 0, writes_ = 0;
  std::unordered_map<std::string, long long> bases_;
  std::vector<double> latencies_;
  Figures mine_;
};

double quantile(std::vector<double>& xs, double q) {
  if (xs.empty()) return 0;
  auto k = std::size_t(q * double(xs.size() - 1));
  std::nth_element(xs.begin(), xs.begin() + long(k), xs.end());
  return xs[k];
}

// Writes the ids as a PostgreSQL array literal, {a,b}, to be passed as a single parameter; no
// accounts give {}, which matches no row.
std::string uuid_array(const std::vector<Account>& accounts) {
  std::string out = "{";
  for (std::size_t i = 0; i < accounts.size(); ++i) out += (i ? "," : "") + accounts[i].id;
  return out + "}";
}

}  // namespace

// Can be run again on the same database: existing objects are kept or replaced, and earlier
// journal rows stay. The trigger function runs with its owner's rights, so the role that writes
// pieces needs none on the journal.
void install_journal(const std::string& db) {
  PgConn c(db);
  if (!c.ok()) throw std::runtime_error("charge : la base ne répond pas");
  // Written in each write's own transaction: what committed, and nothing else.
  c.script(R"(
    set client_min_messages = warning;
    create schema if not exists charge;
    create table if not exists charge.journal (user_id uuid, cle text, curseur bigint, w text);
    create index if not exists journal_par_compte on charge.journal (user_id);
    create or replace function charge.noter() returns trigger language plpgsql security definer
      set search_path = pg_catalog as $$
    begin
      insert into charge.journal values (new.user_id, new.cle, new.curseur, new.data ->> 'w');
      return null;
    end $$;
    drop trigger if exists zz_charge_journal on public.pieces;
    create trigger zz_charge_journal after insert or update on public.pieces
      for each row execute function charge.noter();)");
}

Account account_of(const std::string& token) {
  auto d1 = token.find('.'), d2 = token.rfind('.');
  // Takes what lies between the first and the last dot: for h.p.s, d1 is 1 and d2 is 3, so one
  // character is taken from position 2. Anything that does not decode to an object with a text sub
  // is refused below.
  auto body = base64url_decode(std::string_view(token).substr(d1 + 1, d2 - d1 - 1));
  auto claims = json::parse(body ? *body : "", nullptr, false);
  if (!claims.is_object() || !claims["sub"].is_string()) throw std::runtime_error("charge : jeton illisible");
  // the claims as the gateway passes them on: parsed, then written with sorted keys
  return {claims["sub"].get<std::string>(), token, claims.dump()};
}

// Makes each account in the order its rows depend on: an invitation, a user carrying its code, a
// session for that user, then a token naming both. The tokens expire an hour after the call, so
// the run has to fit within that.
std::vector<Account> make_accounts(const std::string& db, const std::string& secret, int n, const std::string& tag) {
  install_journal(db);
  PgConn c(db);
  if (!c.ok()) throw std::runtime_error("charge : la base ne répond pas");
  std::vector<Account> out;
  long long now = now_seconds();
  for (int i = 0; i < n; ++i) {
    std::string email = "charge-" + tag + "-" + std::to_string(i) + "@exemple.fr";
    auto code = c.exec("insert into public.invites default values returning code").text(0, 0);
    auto id = c.exec("insert into auth.users (email, raw_user_meta_data) values ($1, $2::jsonb) returning id",
                     {email, json{{"invite", code}}.dump()})
                  .text(0, 0);
    auto session = c.exec("insert into auth.sessions (user_id) values ($1) returning id", {id}).text(0, 0);
    json claims = {{"aud", "authenticated"}, {"exp", now + 3600}, {"iat", now},        {"iss", "kavelo-backend"},
                   {"sub", id},              {"email", email},    {"role", "authenticated"}, {"session_id", session}};
    // Passing through account_of gives these accounts the same id and claims as those read from a
    // token file.
    out.push_back(account_of(jwt_sign(claims, secret)));
  }
  return out;
}

// Runs the devices through warmup and measured window, then gathers their figures. It needs at
// least one account and, over HTTP, at least one port, since both counts serve as divisors.
Figures drive(const Run& run, Ledger& ledger) {
  Shared s{run, ledger};
  std::vector<std::thread> threads;
  threads.reserve(std::size_t(run.devices));
  for (int i = 0; i < run.devices; ++i) {
    const Account& a = run.accounts[std::size_t(i) % run.accounts.size()];
    // Devices take accounts in turn, and the port changes after each full turn: with 10 accounts
    // and 2 ports, devices 0 to 9 use the first port and 10 to 19 the second, so account 0 is
    // served by both.
    std::unique_ptr<Transport> t;
    if (run.target.kind == Target::Kind::Http)
      // the devices of one account spread over the gateways
      t = std::make_unique<Http>(run.target.ports[std::size_t(i) / run.accounts.size() % run.target.ports.size()],
                                 run.target.anon_key, a);
    else
      t = std::make_unique<Direct>(run.target.db, a);
    // The transport is moved into the thread, which becomes its sole user. The references stay
    // valid because every thread is joined before this function returns.
    threads.emplace_back([&s, &a, i, t = std::move(t)]() mutable {
      Device d(s, a, i, std::move(t));
      d.live();
    });
  }
  std::this_thread::sleep_for(run.warmup);
  auto t1 = Clock::now();
  s.measuring = true;
  std::thread fault;
  if (run.meanwhile) fault = std::thread(run.meanwhile);
  std::this_thread::sleep_for(run.measured);
  // The window stays open until the fault is over: with 5 s asked for and a fault lasting 7 s, it
  // lasts 7 s. That is why the seconds are measured and not copied from the run.
  if (fault.joinable()) fault.join();
  s.measuring = false;
  auto t2 = Clock::now();
  // Set after the window has closed, so the exchanges still finishing are not measured. Once the
  // threads are joined, the totals can be read without the lock.
  s.stop = true;
  for (auto& t : threads) t.join();
  Figures f = std::move(s.totals);
  f.seconds = std::chrono::duration<double>(t2 - t1).count();
  f.p50_ms = quantile(s.latencies, 0.5);
  f.p99_ms = quantile(s.latencies, 0.99);
  f.max_ms = s.latencies.empty() ? 0 : *std::max_element(s.latencies.begin(), s.latencies.end());
  return f;
}

// Indexes the journal by cursor, by write id and by piece, then makes three checks: acknowledged
// writes are present, attempts are whole or absent, and live rows match their last journal entry.
// Writers must be at rest, as the journal and the table are read by separate queries.
Check verify(const std::string& db, const std::vector<Account>& accounts, Ledger& ledger) {
  Check k;
  PgConn c(db);
  if (!c.ok()) throw std::runtime_error("charge : la base ne répond pas");
  std::string ids = uuid_array(accounts);
  struct Entry {
    std::string user, cle, w;
  };
  std::unordered_map<long long, Entry> journal;
  std::unordered_map<std::string, int> per_write;
  std::map<std::pair<std::string, std::string>, long long> last;  // (user, cle) -> its latest cursor
  auto j = c.exec("select curseur, user_id::text, cle, coalesce(w, '') from charge.journal where user_id = any($1::uuid[])",
                  {ids});
  for (int i = 0; i < j.rows(); ++i) {
    long long cur = std::atoll(j.text(i, 0).c_str());
    Entry e{j.text(i, 1), j.text(i, 2), j.text(i, 3)};
    if (journal.count(cur)) {
      ++k.half_applied;  // one cursor given twice would be worse than half
      if (k.first_problem.empty()) k.first_problem = "curseur donné deux fois : " + std::to_string(cur);
    }
    per_write[e.w]++;
    // A new piece starts at 0. The maximum is needed because the query returns the rows in no
    // particular order.
    auto& l = last[{e.user, e.cle}];
    l = std::max(l, cur);
    // Comes last because it moves the entry away. If the cursor is already known, the first entry
    // is kept.
    journal.emplace(cur, std::move(e));
  }
  std::lock_guard lock(ledger.m);
  for (const auto& a : ledger.acks) {
    ++k.acknowledged;
    auto it = journal.find(a.curseur);
    // The cursor alone is not enough: user, piece and write id must agree too, or the acknowledged
    // write is counted as missing.
    if (it != journal.end() && it->second.user == a.user && it->second.cle == a.cle && it->second.w == a.w) ++k.found;
    else {
      ++k.missing;
      if (k.first_problem.empty())
        k.first_problem = "écriture acquittée absente : " + a.cle + " au curseur " + std::to_string(a.curseur);
    }
  }
  for (const auto& [w, n] : ledger.attempts) {
    auto it = per_write.find(w);
    int seen = it == per_write.end() ? 0 : it->second;
    // None seen means the deposit was refused or never committed, which is allowed here; an
    // acknowledged one is caught above. With n = 2, seeing 1 is a deposit written in part.
    if (seen != 0 && seen != n) {
      ++k.half_applied;
      if (k.first_problem.empty())
        k.first_problem = "dépôt " + w + " écrit en partie : " + std::to_string(seen) + " sur " + std::to_string(n);
    }
  }
  auto rows = c.exec("select user_id::text, cle, curseur, coalesce(data ->> 'w', '') from public.pieces where user_id = any($1::uuid[])",
                     {ids});
  for (int i = 0; i < rows.rows(); ++i) {
    long long cur = std::atoll(rows.text(i, 2).c_str());
    auto it = last.find({rows.text(i, 0), rows.text(i, 1)});
    auto e = journal.find(cur);
    // A row is also off when the journal has no entry for it at all, so pieces written before the
    // trigger existed count here.
    if (it == last.end() || it->second != cur || e == journal.end() || e->second.w != rows.text(i, 3)) {
      ++k.rows_off;
      if (k.first_problem.empty()) k.first_problem = "ligne " + rows.text(i, 1) + " autre que sa dernière écriture";
    }
  }
  return k;
}

}  // namespace kb::charge
