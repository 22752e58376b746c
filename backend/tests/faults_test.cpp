// Devices of several accounts exchanging as the page does while PostgreSQL
// restarts, while the gateway is killed and started again, and across two
// gateways over one database: no acknowledged write is lost, none is applied
// in part, and the devices of one account never deadlock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "backend_env.hpp"
#include "charge.hpp"
#include "pg.hpp"

using kb::testing::Backend;
namespace charge = kb::charge;

namespace {

using namespace std::chrono_literals;

void expect_sound(const charge::Check& k) {
  EXPECT_GT(k.acknowledged, 0);
  EXPECT_EQ(k.found, k.acknowledged) << k.first_problem;
  EXPECT_EQ(k.missing, 0) << k.first_problem;
  EXPECT_EQ(k.half_applied, 0) << k.first_problem;
  EXPECT_EQ(k.rows_off, 0) << k.first_problem;
}

std::string said(const charge::Figures& f) {
  std::string out = std::to_string(f.exchanges) + " échanges, " + std::to_string(f.failures) + " échecs, " +
                    std::to_string(f.conflicts) + " conflits";
  for (const auto& r : f.refusals) out += "\n  " + r;
  return out;
}

// Waits until more writes than `seen` were acknowledged (the devices go on).
bool more_acknowledged(charge::Ledger& ledger, std::size_t seen) {
  for (int i = 0; i < 4000; ++i) {
    {
      std::lock_guard lock(ledger.m);
      if (ledger.acks.size() > seen) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::size_t acknowledged(charge::Ledger& ledger) {
  std::lock_guard lock(ledger.m);
  return ledger.acks.size();
}

// A free loopback port, for a gateway that must come back on the same one.
int free_port() {
  kb::HttpServer probe({});
  return probe.bind("127.0.0.1", 0);
}

// kavelo-backend as its own process, so that it can be killed outright.
struct Process {
  pid_t pid = -1;
  Process(const Backend& be, int port, const std::filesystem::path& dir) {
    // everything the child needs is made before the fork: it only calls exec
    std::string p = std::to_string(port), secret = (dir / "jwt-secret").string(), out = (dir / "outbox").string();
    std::string db = be.db();
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(null, 1);
      ::execl(KAVELO_BACKEND_BINARY, KAVELO_BACKEND_BINARY, "--port", p.c_str(), "--db", db.c_str(), "--jwt-secret-file",
              secret.c_str(), "--outbox", out.c_str(), "--pool-size", "4", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(null);
  }
  void end(int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Process() { end(SIGKILL); }
};

// Waits until something answers on that port.
bool answering(int port) {
  for (int i = 0; i < 400; ++i) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1);
    if (auto r = c.Get("/rest/v1/")) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

TEST(Faults, DepositsOfOneAccountsDevicesNeverDeadlock) {
  auto& be = Backend::get();
  auto s = be.sign_up("verrou@t.fr");
  std::string sub = s["user"]["id"];
  // two devices' transactions, as the gateway runs them
  auto device = [&] {
    auto c = std::make_unique<kb::PgConn>(be.db());
    c->run("begin");
    c->exec("select set_config('role', 'authenticated', true), set_config('request.jwt.claims', $1, true)",
            {nlohmann::json{{"sub", sub}, {"role", "authenticated"}}.dump()});
    return c;
  };
  auto deposit = [](const std::vector<std::pair<std::string, long long>>& rows) {
    nlohmann::json l = nlohmann::json::array();
    for (auto& [k, base] : rows) l.push_back({{"cle", k}, {"data", {{"t", k}}}, {"appareil", "a"}, {"base", base}});
    return "select count(*) from public.pieces_deposer('" + l.dump() + "')";
  };
  {
    auto c = device();
    c->exec(deposit({{"x", 0}, {"y", 0}}));
    c->run("commit");
  }
  auto base = [&](const char* k) {
    return std::atoll(be.sql("select curseur from public.pieces where user_id = '" + sub + "' and cle = '" + k + "'").c_str());
  };
  long long x = base("x"), y = base("y");
  // A holds x; B deposits y then x; A then deposits y. With the turn taken
  // row by row, B would hold y while waiting for the turn A holds, and A would
  // wait for y: PostgreSQL would end one of them.
  auto a = device();
  a->exec(deposit({{"x", x}}));
  auto b = device();
  std::string b_pid = b->exec("select pg_backend_pid()::text").text(0, 0);
  std::string b_state;
  std::thread other([&] {
    try {
      b->exec(deposit({{"y", y}, {"x", x}}));
      b->run("commit");
      b_state = "ok";
    } catch (const kb::PgError& e) {
      b_state = e.sqlstate;
    }
  });
  // B waits, on a lock
  for (int i = 0; i < 2000 && be.sql("select wait_event_type from pg_stat_activity where pid = " + b_pid) != "Lock"; ++i)
    std::this_thread::sleep_for(5ms);
  std::string a_state = "ok";
  try {
    a->exec(deposit({{"y", y}}));
    a->run("commit");
  } catch (const kb::PgError& e) {
    a_state = e.sqlstate;
  }
  other.join();
  EXPECT_EQ(a_state, "ok") << "the first device's deposits land";
  EXPECT_EQ(b_state, "40001") << "the second one finds its base moved on: it reads, merges and sends again";
}

TEST(Faults, APostgresRestartDuringExchangesLosesNoAcknowledgedWrite) {
  auto& be = Backend::get();
  charge::Run run;
  run.accounts = charge::make_accounts(be.db(), be.secret(), 3, "redemarrage-pg");
  run.devices = 6;
  run.tag = "pg";
  run.target.ports = {be.port()};
  run.target.anon_key = be.anon_key();
  run.warmup = 300ms;
  run.measured = 300ms;
  charge::Ledger ledger;
  bool went_on = false;
  run.meanwhile = [&] {
    std::this_thread::sleep_for(300ms);
    be.stop_database();
    auto seen = acknowledged(ledger);
    be.start_database();
    went_on = more_acknowledged(ledger, seen);
  };
  auto f = charge::drive(run, ledger);
  auto k = charge::verify(be.db(), run.accounts, ledger);
  expect_sound(k);
  EXPECT_GT(f.failures, 0) << "the restart was seen: " << said(f);
  EXPECT_TRUE(went_on) << "and exchanges went on after it: " << said(f);
}

TEST(Faults, AGatewayKilledAndStartedAgainLosesNoAcknowledgedWrite) {
  auto& be = Backend::get();
  auto dir = std::filesystem::temp_directory_path() / ("kavelo-gw-kill-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // the same secret, so that the tokens stay good across the restarts
  std::ofstream(dir / "jwt-secret") << be.secret() << "\n";
  std::filesystem::permissions(dir / "jwt-secret", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  int port = free_port();
  auto gw = std::make_unique<Process>(be, port, dir);
  ASSERT_TRUE(answering(port));
  charge::Run run;
  run.accounts = charge::make_accounts(be.db(), be.secret(), 3, "redemarrage-passerelle");
  run.devices = 6;
  run.tag = "kill";
  run.target.ports = {port};
  run.target.anon_key = be.anon_key();
  run.warmup = 300ms;
  run.measured = 300ms;
  charge::Ledger ledger;
  bool back = true, went_on = true;
  run.meanwhile = [&] {
    // killed outright in the middle of requests, then stopped as a service manager does
    for (int signal : {SIGKILL, SIGTERM}) {
      auto seen = acknowledged(ledger);
      went_on = more_acknowledged(ledger, seen) && went_on;
      gw->end(signal);
      gw = std::make_unique<Process>(be, port, dir);
      back = answering(port) && back;
    }
    went_on = more_acknowledged(ledger, acknowledged(ledger)) && went_on;
  };
  auto f = charge::drive(run, ledger);
  EXPECT_TRUE(back);
  EXPECT_TRUE(went_on) << said(f);
  auto k = charge::verify(be.db(), run.accounts, ledger);
  expect_sound(k);
  EXPECT_GT(f.exchanges, 0) << said(f);
  gw.reset();
  std::filesystem::remove_all(dir);
}

TEST(Faults, TwoGatewaysOverOneDatabaseServeTheSameAccounts) {
  auto& be = Backend::get();
  kb::Config cfg;
  cfg.port = 0;
  cfg.db = be.db();
  cfg.pool_size = 2;
  cfg.outbox = (std::filesystem::temp_directory_path() / ("kavelo-gw-deux-" + std::to_string(::getpid()))).string();
  kb::Gateway second(cfg, be.secret());
  int port = second.bind();
  std::thread listening([&] { second.listen(); });
  charge::Run run;
  // four accounts, each with a device on either gateway
  run.accounts = charge::make_accounts(be.db(), be.secret(), 4, "deux-passerelles");
  run.devices = 8;
  run.tag = "deux";
  run.target.ports = {be.port(), port};
  run.target.anon_key = be.anon_key();
  run.warmup = 300ms;
  run.measured = 1500ms;
  charge::Ledger ledger;
  auto f = charge::drive(run, ledger);
  // a session opened through one gateway, and what it writes there, serve through the other
  auto s = be.sign_up("deux@t.fr");
  std::string token = s["access_token"];
  auto w = be.call("POST", "/rest/v1/rpc/pieces_deposer",
                   nlohmann::json{{"lignes", {{{"cle", "k"}, {"data", {{"t", "un"}}}, {"appareil", "a"}, {"base", 0}}}}}.dump(), token);
  ASSERT_EQ(w.status, 200) << w.body;
  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/rest/v1/pieces?select=cle,data", {{"apikey", be.anon_key()}, {"Authorization", "Bearer " + token}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"([{"cle":"k","data":{"t": "un"}}])");
  second.stop();
  listening.join();
  auto k = charge::verify(be.db(), run.accounts, ledger);
  expect_sound(k);
  EXPECT_EQ(f.failures, 0) << said(f);
  EXPECT_GT(f.conflicts, 0) << "devices of one account on either gateway met each other's writes: " << said(f);
  EXPECT_EQ(f.deadlocks, 0);
  std::filesystem::remove_all(cfg.outbox);
}

}  // namespace
