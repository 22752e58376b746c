// What anyone holding the public key can send: bodies nested beyond reason,
// bodies announced or streamed far past the limit, thousands of connections
// that send nothing or a header line now and then, tokens without an end.
// Each gets its answer, in the interface's shape, while another client goes
// on being served by the same gateway.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "backend_env.hpp"
#include "jwt.hpp"

using kb::testing::Backend;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

long long now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A gateway of its own on the shared database, whose deadlines are far
// longer than any wait below: what it answers, it answers because it could
// tell at once, not because a deadline passed.
struct Patient {
  kb::Config cfg;
  std::unique_ptr<kb::Gateway> gw;
  int port = 0;
  std::thread listening;
  // `serving` false: bound, listening, but accepting nothing
  explicit Patient(const Backend& be, bool serving = true, int backlog = 1024) {
    cfg.port = 0;
    cfg.db = be.db();
    cfg.outbox = (std::filesystem::temp_directory_path() / ("kavelo-patient-" + std::to_string(::getpid()))).string();
    cfg.pool_size = 4;
    cfg.idle_timeout_ms = cfg.header_timeout_ms = cfg.body_timeout_ms = 600000;
    cfg.listen_backlog = backlog;
    gw = std::make_unique<kb::Gateway>(cfg, be.secret());
    port = gw->bind();
    if (serving) listening = std::thread([this] { gw->listen(); });
  }
  ~Patient() {
    gw->stop();
    if (listening.joinable()) listening.join();
    std::error_code ec;
    std::filesystem::remove_all(cfg.outbox, ec);
  }
};

// A plain socket to the gateway, for what no well-behaved client sends.
struct Raw {
  int fd = -1;
  explicit Raw(int port, bool blocking = true) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  Raw(Raw&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Raw(const Raw&) = delete;
  ~Raw() {
    if (fd >= 0) ::close(fd);
  }
  bool send(const std::string& s) const {
    std::size_t off = 0;
    while (off < s.size()) {
      auto n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += std::size_t(n);
    }
    return true;
  }
  // Whatever comes until the answer's body is whole (by its Content-Length),
  // or the connection ends, or `limit` passes.
  std::string answer(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::string in;
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) != 1) continue;
      char buf[8192];
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, std::size_t(n));
      auto head = in.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      auto cl = in.find("Content-Length: ");
      if (cl == std::string::npos || cl > head) break;
      if (in.size() >= head + 4 + std::stoul(in.substr(cl + 16))) break;
    }
    return in;
  }
};

int status_of(const std::string& answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }
json body_of(const std::string& answer) {
  auto head = answer.find("\r\n\r\n");
  return head == std::string::npos ? json() : json::parse(answer.substr(head + 4), nullptr, false);
}

// Another person meanwhile: small authenticated reads, one after another.
class Witness {
 public:
  Witness(int port, const std::string& anon, const json& session) : port_(port) {
    headers_ = {{"apikey", anon}, {"Authorization", "Bearer " + session["access_token"].get<std::string>()}};
    path_ = "/rest/v1/profiles?select=id&id=eq." + session["user"]["id"].get<std::string>();
    thread_ = std::thread([this] { run(); });
  }
  ~Witness() {
    stop_ = true;
    thread_.join();
  }
  // Waits until `n` more reads were answered, and answers whether every
  // read since the witness began was answered right.
  bool served(int n) {
    int from = ok_.load();
    auto end = Clock::now() + std::chrono::seconds(120);
    while (ok_.load() < from + n && failed_.load() == 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ok_.load() >= from + n && failed_.load() == 0;
  }
  std::string failures() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  void run() {
    httplib::Client c("127.0.0.1", port_);
    c.set_keep_alive(true);
    c.set_read_timeout(60);
    for (int i = 0; !stop_; ++i) {
      // one read in four on a new connection: a newcomer is served too
      if (i % 4 == 0) c.stop();
      auto r = c.Get(path_, headers_);
      if (r && r->status == 200) ++ok_;
      else {
        ++failed_;
        std::lock_guard lock(m_);
        seen_ += r ? std::to_string(r->status) + " " + r->body + "\n" : "sans réponse : " + httplib::to_string(r.error()) + "\n";
      }
    }
  }
  int port_;
  httplib::Headers headers_;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<int> ok_{0}, failed_{0};
  std::mutex m_;
  std::string seen_;
  std::thread thread_;
};

// A patient gateway and a signed-in person reading from it all along.
struct Watched {
  Patient gateway;
  json session;
  Witness witness;
  Watched(const Backend& be, const std::string& email)
      : gateway(be), session(be.sign_up(email)), witness(gateway.port, be.anon_key(), session) {}
};

std::string deep(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

TEST(Hostile, DeeplyNestedJsonIsRefusedInEachInterfacesShapeAndNothingStops) {
  auto& be = Backend::get();
  Watched scene(be, "profond@t.fr");
  auto& p = scene.gateway;
  auto& s = scene.session;
  auto& w = scene.witness;
  std::string nested = deep(70000);
  std::string token = s["access_token"];
  struct Case {
    const char* path;
    std::string body;
    bool rest;
  } cases[] = {
      {"/rest/v1/rpc/pieces_deposer", R"({"lignes":)" + nested + "}", true},
      {"/rest/v1/rpc/invitation_valide", R"({"code_saisi":)" + nested + "}", true},
      {"/rest/v1/pieces", nested, true},
      {"/auth/v1/otp", R"({"email":"profond2@t.fr","data":)" + nested + "}", false},
      {"/auth/v1/signup", R"({"email":"profond3@t.fr","password":"un mot de passe","data":)" + nested + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    httplib::Client cl("127.0.0.1", p.port);
    cl.set_read_timeout(60);
    httplib::Headers h{{"apikey", be.anon_key()}};
    if (c.rest) h.emplace("Authorization", "Bearer " + token);
    auto r = cl.Post(c.path, h, c.body, "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 400) << r->body;
    auto b = json::parse(r->body, nullptr, false);
    if (c.rest) {
      EXPECT_EQ(b["code"], "PGRST102") << r->body;
      EXPECT_EQ(b["message"], "Empty or invalid json");
    } else {
      EXPECT_EQ(b["error_code"], "bad_json") << r->body;
      EXPECT_EQ(b["code"], 400);
    }
    EXPECT_TRUE(w.served(5)) << w.failures();
  }
  // the same nesting, a little under the limit, is JSON like any other
  httplib::Client cl("127.0.0.1", p.port);
  auto fine = cl.Post("/rest/v1/rpc/invitation_valide", {{"apikey", be.anon_key()}},
                      R"({"code_saisi":)" + deep(900) + "}", "application/json");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200) << fine->body;
  EXPECT_EQ(fine->body, "false") << "no such invitation";
  EXPECT_EQ(be.sql("select count(*) from auth.users where email like 'profond%'"), "1") << "no account from the refused sign-ups";
}

TEST(Hostile, ThousandsOfIdleOrTricklingConnectionsStarveNoOne) {
  auto& be = Backend::get();
  Patient p(be);
  auto s = be.sign_up("goutte@t.fr");
  // each connection is two descriptors of this process (both ends)
  rlimit fds{};
  ::getrlimit(RLIMIT_NOFILE, &fds);
  int n = int(std::min<rlim_t>(2000, (fds.rlim_cur - 256) / 4));
  std::vector<Raw> idle, trickling;
  for (int i = 0; i < n; ++i) idle.emplace_back(p.port);
  for (int i = 0; i < n; ++i) {
    trickling.emplace_back(p.port);
    trickling.back().send("GET /rest/v1/profiles?select=id HTTP/1.1\r\nHost: x\r\n");
  }
  Witness w(p.port, be.anon_key(), s);
  // a header line from each trickler, again and again, while the witness is served
  for (int round = 0; round < 5; ++round) {
    for (auto& t : trickling) t.send("X-Goutte-" + std::to_string(round) + ": 1\r\n");
    EXPECT_TRUE(w.served(20)) << "round " << round << "\n" << w.failures();
  }
  // and none of them was answered or dropped meanwhile: they just cost nothing
  for (auto* group : {&idle, &trickling}) {
    char c;
    auto n = ::recv(group->front().fd, &c, 1, MSG_DONTWAIT);
    EXPECT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the connection was answered or closed";
  }
  // a trickler that ends its header is answered like anyone
  trickling.back().send("apikey: " + be.anon_key() + "\r\n\r\n");
  EXPECT_EQ(status_of(trickling.back().answer()), 200);
}

TEST(Hostile, AnAnnouncedOversizedBodyIsRefusedAtOnceAndFortyOfThemBlockNobody) {
  auto& be = Backend::get();
  Watched scene(be, "annonce@t.fr");
  auto& p = scene.gateway;
  auto& s = scene.session;
  auto& w = scene.witness;
  std::string token = s["access_token"];
  std::vector<Raw> senders;
  for (int i = 0; i < 40; ++i) {
    senders.emplace_back(p.port);
    std::string size = i % 2 ? "1073741824" : "52428800";  // 1 GB, 50 MB
    senders.back().send("POST /rest/v1/rpc/pieces_deposer HTTP/1.1\r\nHost: x\r\napikey: " + be.anon_key() +
                        "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                        size + "\r\n\r\n" + std::string(1024, '['));
  }
  // Nothing more is sent, and the gateway would wait ten minutes for it: the
  // answer can only come from the header (it comes in milliseconds; the wait
  // is bounded only so that a gateway that reads on fails rather than hangs).
  for (auto& r : senders) {
    auto a = r.answer(std::chrono::seconds(20));
    EXPECT_EQ(status_of(a), 413) << a.substr(0, 200);
    EXPECT_EQ(body_of(a)["code"], "PGRST413") << a.substr(0, 400);
    EXPECT_NE(a.find("Connection: close"), std::string::npos) << "the rest of the body is not read";
  }
  EXPECT_TRUE(w.served(20)) << w.failures();
  // the same from a client without a key: the key's refusal, before the body
  Raw nokey(p.port);
  nokey.send("POST /rest/v1/pieces HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n{");
  auto a = nokey.answer();
  EXPECT_EQ(status_of(a), 401);
  EXPECT_EQ(body_of(a)["message"], "No API key found in request");
}

TEST(Hostile, AChunkedBodyIsCountedAsItArrivesAndMemoryStaysBounded) {
  auto& be = Backend::get();
  Watched scene(be, "morceaux@t.fr");
  auto& p = scene.gateway;
  auto& s = scene.session;
  auto& w = scene.witness;
  // the anonymous key alone, as anyone could, and a signed-in person
  for (std::string bearer : {be.anon_key(), s["access_token"].get<std::string>()}) {
    long before = resident_kib();
    std::atomic<long> peak{before};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        peak = std::max(peak.load(), resident_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    Raw r(p.port);
    r.send("POST /rest/v1/rpc/pieces_deposer HTTP/1.1\r\nHost: x\r\napikey: " + be.anon_key() + "\r\nAuthorization: Bearer " +
           bearer + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk(64 * 1024, ' ');
    std::string frame = "10000\r\n" + chunk + "\r\n";
    std::size_t sent = 0;
    bool answered = false;
    // up to 200 MB, until the gateway answers
    while (sent < (200u << 20) && !answered) {
      if (!r.send(frame)) break;
      sent += chunk.size();
      pollfd pf{r.fd, POLLIN, 0};
      answered = ::poll(&pf, 1, 0) == 1;
    }
    auto a = r.answer();
    sampling = false;
    sampler.join();
    EXPECT_EQ(status_of(a), 413) << a.substr(0, 200);
    EXPECT_EQ(body_of(a)["code"], "PGRST413");
    EXPECT_LT(sent, 64u << 20) << "refused once past the limit, not at the end";
    EXPECT_LT(peak - before, 100 * 1024) << "kB more resident while the body came";
    EXPECT_TRUE(w.served(10)) << w.failures();
  }
}

TEST(Hostile, AHeaderBeyondItsLimitIsRefusedAndTheConnectionEnds) {
  auto& be = Backend::get();
  Patient p(be);
  Raw r(p.port);
  r.send("GET /rest/v1/profiles?select=id HTTP/1.1\r\nHost: x\r\napikey: " + be.anon_key() + "\r\nX-Long: " +
         std::string(200 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(status_of(r.answer()), 431);
}

TEST(Hostile, TokensWithoutAnEndOrWithOneTooFarAreRefusedAsTheHostedServicesDo) {
  auto& be = Backend::get();
  auto s = be.sign_up("sansfin@t.fr");
  std::string sub = s["user"]["id"];
  auto sign = [&](json claims) { return kb::jwt_sign(claims, be.secret()); };
  json base = {{"sub", sub}, {"role", "authenticated"}, {"aud", "authenticated"}, {"session_id", s["user"]["id"]}};
  auto with = [&](json extra) {
    json c = base;
    for (auto& [k, v] : extra.items()) {
      if (v.is_null()) c.erase(k);
      else c[k] = v;
    }
    return sign(c);
  };
  struct Case {
    const char* name;
    std::string token;
  } refused[] = {
      {"no exp", with({})},
      {"exp as text", with({{"exp", "2099-01-01"}})},
      {"an access token for two hours", with({{"exp", now() + 7200}})},
      {"an access token issued long ago for a year", with({{"iat", now() - 100}, {"exp", now() + 365LL * 86400}})},
      {"another audience", with({{"exp", now() + 600}, {"aud", "service"}})},
      {"an API key for thirty years", sign({{"role", "anon"}, {"iat", now()}, {"exp", now() + 30LL * 365 * 86400}})},
      {"an API key without exp", sign({{"role", "service_role"}, {"iat", now()}})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = be.call("GET", "/rest/v1/profiles?select=id", {}, c.token);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.json()["code"], "PGRST303") << r.body;
    auto u = be.call("GET", "/auth/v1/user", {}, c.token);
    EXPECT_EQ(u.status, 401) << u.body;
    EXPECT_EQ(u.json()["error_code"], "bad_jwt") << u.body;
  }
  // what the sessions and the project's keys are stays good
  EXPECT_EQ(be.call("GET", "/rest/v1/profiles?select=id&id=eq." + sub, {}, s["access_token"]).status, 200);
  EXPECT_EQ(be.call("GET", "/rest/v1/profiles?select=id&limit=1").status, 200) << "the anonymous key as a token";
  EXPECT_EQ(be.call("GET", "/rest/v1/profiles?select=id&id=eq." + sub, {}, with({{"exp", now() + 3600}, {"iat", now()}})).status,
            200);
  EXPECT_EQ(be.call("GET", "/rest/v1/profiles?select=id&id=eq." + sub, {}, with({{"exp", now() + 600}, {"aud", json::array({"x", "authenticated"})}})).status,
            200);
}

TEST(Hostile, TheListenBacklogIsTheSettingsOne) {
  auto& be = Backend::get();
  // bound but not accepting: the kernel completes as many handshakes as the
  // queue holds, and no more
  Patient p(be, false, 600);
  ASSERT_GT(p.port, 0);
  long somaxconn = 4096;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  std::size_t expected = std::size_t(std::min(600L, somaxconn));
  std::vector<Raw> knocking;
  for (std::size_t i = 0; i < expected + 50; ++i) knocking.emplace_back(p.port, false);
  auto connected = [&] {
    std::size_t n = 0;
    for (auto& k : knocking) {
      pollfd pf{k.fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (::poll(&pf, 1, 0) == 1 && ::getsockopt(k.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ++n;
    }
    return n;
  };
  auto end = Clock::now() + std::chrono::seconds(20);
  while (connected() < expected && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::size_t n = connected();
  EXPECT_GE(n, expected) << "queued by the kernel";
  EXPECT_LE(n, expected + 1) << "the queue is not larger than asked";
  auto low = kb::load_config({"--listen-backlog", "128"});
  ASSERT_FALSE(low);
  EXPECT_NE(low.error().find("listen_backlog"), std::string::npos);
}

}  // namespace
