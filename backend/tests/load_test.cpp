// The gateway under weight: large snapshots, many requests through a small
// pool, and PostgreSQL going away and coming back while requests flow.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "backend_env.hpp"

using kb::testing::Backend;
using nlohmann::json;

namespace {

// A record of about `bytes` characters, shaped like the page's (many small entries).
json big_record(std::size_t bytes, int salt) {
  json blocks = json::array();
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    // Built by appends: GCC 12 sees a false overlap (-Wrestrict) in "b" + string.
    std::string id(1, 'b');
    id += std::to_string(salt);
    id += '-';
    id += std::to_string(i);
    json b = {{"id", id},
              {"title", "Bloc de travail numéro " + std::to_string(i) + " — « réunion »"},
              {"day", "2026-01-01"}, {"start", i % 1440}, {"end", i % 1440 + 30},
              {"note", std::string(120, char('a' + i % 26))}};
    size += b.dump().size() + 1;
    blocks.push_back(std::move(b));
  }
  return {{"version", 2}, {"blocks", blocks}};
}

TEST(GatewayLoad, TwoEightMegabyteSnapshotsUpsertedAtOnce) {
  auto& be = Backend::get();
  auto a = be.sign_up("gros-a@t.fr");
  auto b = be.sign_up("gros-b@t.fr");
  std::string bodies[2];
  std::string tokens[2] = {a["access_token"], b["access_token"]};
  std::string ids[2] = {a["user"]["id"], b["user"]["id"]};
  for (int i = 0; i < 2; ++i)
    bodies[i] = json{{"user_id", ids[i]}, {"data", big_record(8u << 20, i)}, {"version", 2}, {"appareil", "application"},
                     {"updated_at", "2026-12-15T10:00:00.000Z"}}.dump();
  ASSERT_GT(bodies[0].size(), 8u << 20);
  kb::testing::Reply replies[2];
  std::thread t[2];
  for (int i = 0; i < 2; ++i)
    t[i] = std::thread([&, i] {
      replies[i] = be.call("POST", "/rest/v1/snapshots?on_conflict=user_id", bodies[i], tokens[i],
                           {{"Prefer", "resolution=merge-duplicates,return=representation"}});
    });
  for (auto& th : t) th.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(replies[i].status, 201) << replies[i].body.substr(0, 300);
    auto back = be.call("GET", "/rest/v1/snapshots?user_id=eq." + ids[i] + "&select=*", {}, tokens[i]);
    ASSERT_EQ(back.status, 200);
    auto row = back.json()[0];
    EXPECT_EQ(row["data"], json::parse(bodies[i])["data"]) << "snapshot " << i << " read back whole";
    EXPECT_EQ(row["appareil"], "application");
  }
}

TEST(GatewayLoad, ManyConcurrentRequestsThroughASmallPool) {
  auto& be = Backend::get();
  auto s = be.sign_up("foule@t.fr");
  std::string token = s["access_token"], id = s["user"]["id"];
  std::atomic<int> right{0}, other{0};
  std::mutex seen_mutex;
  std::string seen;  // what the wrong answers were
  std::vector<std::thread> threads;
  // Sixteen clients at once, each on one kept-alive connection as a browser's page
  // is: the gateway's sixteen threads share a pool of four database connections.
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", be.port());
      c.set_keep_alive(true);
      c.set_read_timeout(120);
      httplib::Headers h{{"apikey", be.anon_key()}, {"Authorization", "Bearer " + token}};
      for (int i = 0; i < 20; ++i) {
        auto r = (i + t) % 2 ? c.Get("/rest/v1/profiles?id=eq." + id + "&select=id", h)
                             : c.Post("/rest/v1/rpc/mes_amis", h, "{}", "application/json");
        auto body = r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
        bool ok = r && r->status == 200 && ((i + t) % 2 ? body[0]["id"] == id : body.is_array());
        (ok ? right : other)++;
        if (!ok) {
          std::lock_guard lock(seen_mutex);
          seen += r ? std::to_string(r->status) + " " + r->body.substr(0, 200) + "\n"
                    : "no answer: " + httplib::to_string(r.error()) + "\n";
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(right.load(), 320) << seen;
  EXPECT_EQ(other.load(), 0);
}

TEST(GatewayLoad, DatabaseStoppedAndRestartedUnderLoad) {
  auto& be = Backend::get();
  auto s = be.sign_up("panne@t.fr");
  std::string token = s["access_token"], id = s["user"]["id"];
  std::atomic<bool> restarted{false};
  std::mutex m;
  std::map<int, int> statuses;
  std::vector<std::thread> threads;
  std::atomic<int> healed{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      // each client goes on until it has seen the base answer again after the restart
      for (int i = 0; i < 100000; ++i) {
        bool after = restarted.load();
        auto r = be.call("GET", "/rest/v1/profiles?id=eq." + id + "&select=id", {}, token);
        {
          std::lock_guard l(m);
          statuses[r.status]++;
        }
        if (after && r.status == 200) {
          healed++;
          return;
        }
        if (r.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  be.stop_database();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  {
    auto down = be.call("GET", "/rest/v1/profiles?id=eq." + id + "&select=id", {}, token);
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.json()["code"], "PGRST000");
    auto auth_down = be.call("POST", "/auth/v1/token?grant_type=refresh_token",
                             json{{"refresh_token", s["refresh_token"]}}.dump());
    EXPECT_EQ(auth_down.status, 503);
  }
  be.start_database();
  restarted = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(healed.load(), 6);
  std::string seen;
  for (auto [st, n] : statuses) seen += std::to_string(st) + "×" + std::to_string(n) + " ";
  for (auto [st, n] : statuses) EXPECT_TRUE(st == 200 || st == 503) << "answers seen: " << seen;
  EXPECT_GT(statuses[503], 0) << seen;
  // the refresh token that met the outage is still good
  auto r = be.call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", s["refresh_token"]}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST(GatewayLoad, DatabaseRestartedWhileIdle) {
  // The pool holds connections the server closed while nothing was asked
  // (a restart at night): the first requests after it are answered, not
  // refused with the server's farewell.
  auto& be = Backend::get();
  auto s = be.sign_up("nuit@t.fr");
  std::string token = s["access_token"], id = s["user"]["id"];
  auto read = [&] { return be.call("GET", "/rest/v1/profiles?id=eq." + id + "&select=id", {}, token); };
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { EXPECT_EQ(read().status, 200); });
    for (auto& th : threads) th.join();
  }
  be.stop_database();
  be.start_database();
  for (int i = 0; i < 6; ++i) {
    auto r = read();
    EXPECT_EQ(r.status, 200) << "request " << i << ": " << r.body;
  }
  auto rpc = be.call("POST", "/rest/v1/rpc/demander_ami", nlohmann::json{{"nom", "personne"}}.dump(), token);
  EXPECT_EQ(rpc.status, 200) << rpc.body;
}

}  // namespace
