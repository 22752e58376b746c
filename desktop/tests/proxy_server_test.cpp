// The proxy as the web view uses it: absolute-form requests on a loopback
// socket. No display needed.

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kavelo/web/served_files.hpp"
#include "proxy_server.hpp"
#include "support/case_name.hpp"
#include "support/raw_http.hpp"

namespace {

using kavelo::desktop::gtk::ProxyServer;
using kavelo::testing::raw_exchange;
using kavelo::testing::RawRequest;

class ProxyServerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = ProxyServer::start();
    ASSERT_TRUE(started) << started.error();
    proxy_ = std::move(started).value();
  }
  std::unique_ptr<ProxyServer> proxy_;
};

TEST_F(ProxyServerTest, ServesTheOriginFromTheEmbeddedFiles) {
  const auto response = raw_exchange(
      proxy_->port(), RawRequest{.target = "http://kavelo.localhost/index.html?v=hud", .host = "kavelo.localhost"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(response->header("cache-control"), "no-cache");
  EXPECT_EQ(response->header("content-encoding"), "");
  std::ifstream in(std::filesystem::path(KAVELO_PUBLICATION) / "index.html", std::ios::binary);
  EXPECT_EQ(response->body, std::string(std::istreambuf_iterator<char>(in), {}));
}

// The page's modules as the web view fetches them, over the few connections
// it keeps to the proxy: a kept-alive one must answer as soon as a fresh one
// (a response held back until the peer acknowledges its first part costs some
// 40 ms each). A ratio of the best of a few rounds, with a wide margin.
TEST_F(ProxyServerTest, AKeptAliveConnectionServesThePageAsSoonAsFreshOnes) {
  const auto paths = kavelo::web::served_paths(KAVELO_PUBLICATION);
  ASSERT_TRUE(paths) << paths.error();
  std::vector<RawRequest> modules;
  for (const auto& path : paths.value()) {
    if (path.starts_with("/app/") && path.ends_with(".js")) {
      modules.push_back({.target = "http://kavelo.localhost" + path, .host = "kavelo.localhost",
                         .headers = "Accept-Encoding: gzip, deflate, br\r\n"});
    }
  }
  ASSERT_GT(modules.size(), 20u);
  const auto costs = kavelo::testing::connection_costs(proxy_->port(), modules, 3);
  ASSERT_EQ(costs.failure, "");
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  EXPECT_LT(costs.kept, 4 * costs.fresh) << modules.size() << " modules: " << ms(costs.kept)
                                         << " ms over one kept-alive connection, " << ms(costs.fresh)
                                         << " ms over fresh connections";
}

struct Refusal {
  const char* method;
  const char* target;
  const char* host;
  int status;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.method << " http://" << c.host << c.target << " -> " << c.status; }

class ProxyServerRefuses : public ProxyServerTest, public testing::WithParamInterface<Refusal> {};

TEST_P(ProxyServerRefuses, AnswersWithoutServingOrRelaying) {
  const auto& c = GetParam();
  const auto response =
      raw_exchange(proxy_->port(), RawRequest{.method = c.method, .target = c.target, .host = c.host});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, c.status);
  EXPECT_EQ(response->body.find("<!doctype"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyServerRefuses,
    testing::Values(Refusal{"GET", "http://example.org/", "example.org", 502},
                    Refusal{"GET", "http://127.0.0.1:1/", "127.0.0.1:1", 502},
                    Refusal{"GET", "http://kavelo.localhost/absent.js", "kavelo.localhost", 404},
                    Refusal{"GET", "http://kavelo.localhost/%2e%2e/%2e%2e/etc/passwd", "kavelo.localhost", 404},
                    Refusal{"POST", "http://kavelo.localhost/index.html", "kavelo.localhost", 405}),
    [](const auto& info) {
      return kavelo::testing::case_name(std::string(info.param.method) + info.param.target, info.index);
    });

}  // namespace
