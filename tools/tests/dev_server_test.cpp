// The development server end to end, in process: real sockets, a real
// temporary folder, a real inotify watch.

#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <filesystem>
#include <thread>

#include "dev_server.hpp"
#include "kavelo/web/served_files.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kavelo::testing::RawRequest;
using kavelo::testing::RawStream;
using kavelo::testing::raw_exchange;
using kavelo::testing::raw_get;
using kavelo::testing::TempDir;
using namespace std::chrono_literals;

// A bound on waiting for the server, never an expectation about speed.
constexpr auto kPatience = 10s;

// Gives each test its own running server: SetUp builds the tree and starts run() on a second
// thread, TearDown stops and joins it. gtest calls TearDown even after a fatal failure in SetUp,
// so the server and the thread may both be unset there. A test may also stop and join by itself,
// so stop() has to bear a second call.
class DevServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The served folder sits inside the temporary one, so that a file beside
    // it is a neighbour that must stay unreachable.
    secret_ = temp_.write("secret.txt", "ne doit pas sortir");
    temp_.write("site/index.html", "<!doctype html><title>KAVELO</title>");
    temp_.write("site/app/main.js", "export {};\n");
    temp_.write("site/manifest.webmanifest", "{}");
    temp_.write("site/icons/icon-16.png", std::string("\x89PNG\r\n\x1a\n", 8));
    // Two of these links lead out of the served folder, while alias.js stays within it. The tests
    // expect 404 through the first two and 200 through the third, so links are not refused
    // outright.
    fs::create_symlink(secret_, site() / "escape.txt");
    fs::create_directory_symlink(temp_.path(), site() / "outside");
    fs::create_symlink(site() / "app/main.js", site() / "alias.js");

    kavelo::serve::ServerOptions options;
    options.root = site();
    // Port 0 lets the system pick a free port; port() gives the number actually bound.
    options.port = 0;
    options.keep_alive = 200ms;
    auto opened = kavelo::serve::DevServer::open(options);
    ASSERT_TRUE(opened) << opened.error();
    server_ = std::move(opened).value();
    runner_ = std::thread([this] { (void)server_->run(); });
  }

  void TearDown() override {
    if (server_) server_->stop();
    if (runner_.joinable()) runner_.join();
  }

  fs::path site() const { return temp_.path() / "site"; }
  int port() const { return server_->port(); }

  TempDir temp_;
  fs::path secret_;
  std::unique_ptr<kavelo::serve::DevServer> server_;
  std::thread runner_;
};

struct FileCase {
  const char* target;
  const char* media_type;
  const char* body_start;
};

// Covers the path mapping as well as the headers: / gives index.html, and a query or fragment is
// dropped before the file is looked up, so /app/main.js?x=1#y is site/app/main.js.
TEST_F(DevServerTest, ServesFilesWithTheirTypeAndNoCaching) {
  const FileCase cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html>"},
      {"/index.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"/?v=week", "text/html; charset=utf-8", "<!doctype html>"},
      {"/app/main.js?x=1#y", "text/javascript; charset=utf-8", "export {};"},
      {"/manifest.webmanifest", "application/manifest+json; charset=utf-8", "{}"},
      {"/icons/icon-16.png", "image/png", "\x89PNG"},
      {"/alias.js", "text/javascript; charset=utf-8", "export {};"},
  };
  for (const auto& c : cases) {
    const auto response = raw_get(port(), c.target);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, 200) << c.target;
    EXPECT_EQ(response->header("content-type"), c.media_type) << c.target;
    EXPECT_EQ(response->header("cache-control"), "no-cache") << c.target;
    EXPECT_TRUE(response->body.starts_with(c.body_start)) << c.target;
  }
}

// Decodes in one call into a buffer of 1 MiB; longer output counts as a failure. On failure it
// returns a marker text that differs from every expected script, so the comparison fails and shows
// it.
std::string unbrotli(const std::string& bytes) {
  std::string out(1 << 20, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return "<illisible>";
  }
  out.resize(size);
  return out;
}

TEST_F(DevServerTest, TextIsSentCompressedWhenAskedAndFollowsItsFile) {
  const std::string script = "export const texte = '" + std::string(4000, 'k') + "';\n";
  temp_.write("site/app/gros.js", script);
  const RawRequest br{.target = "/app/gros.js", .headers = "Accept-Encoding: gzip, br\r\n"};
  // The second pass asks for the unchanged file again, so an answer kept from the first must carry
  // the same headers and decode to the same text.
  for (int i = 0; i < 2; ++i) {
    const auto response = raw_exchange(port(), br);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header("content-encoding"), "br");
    EXPECT_EQ(response->header("vary"), "Accept-Encoding");
    EXPECT_LT(response->body.size(), script.size());
    EXPECT_EQ(unbrotli(response->body), script) << "request " << i;
  }
  // Changed on disk: the next answer carries the new text, not the one kept.
  const std::string changed = "export const texte = '" + std::string(4000, 'z') + "';\n";
  // Both scripts are 4025 bytes long, so a kept answer cannot be recognised as stale by the size
  // of the file alone.
  temp_.write("site/app/gros.js", changed);
  const auto after = raw_exchange(port(), br);
  ASSERT_TRUE(after);
  EXPECT_EQ(unbrotli(after->body), changed);
  // Without Brotli in the request, or for a picture, the bytes go as they are.
  const auto plain = raw_get(port(), "/app/gros.js");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->header("content-encoding"), "");
  EXPECT_EQ(plain->body, changed);
  const auto png = raw_exchange(port(), {.target = "/icons/icon-16.png", .headers = "Accept-Encoding: br\r\n"});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->header("content-encoding"), "");
}

// Tries plain and percent-encoded dots, slashes and backslashes, absolute paths and links. From
// site, /app/../../secret.txt goes into app, up to site, then up to the temporary folder, where
// the file really exists, so a 404 there means the path was refused. A folder without an index and
// a missing page get the same status.
TEST_F(DevServerTest, NothingOutsideTheFolderIsServed) {
  const char* attempts[] = {
      "/../secret.txt",
      "/app/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/app/%2e%2e/%2e%2e/secret.txt",
      "/app%2f..%2f..%2fsecret.txt",
      "/..%5csecret.txt",
      "/..\\secret.txt",
      "/%5c..%5csecret.txt",
      "//etc/passwd",
      "/%2fetc%2fpasswd",
      "/etc/passwd",
      "/escape.txt",
      "/outside/secret.txt",
      "/app/",
      "/nope.html",
  };
  for (const char* target : attempts) {
    const auto response = raw_get(port(), target);
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, 404) << target;
    // The status alone would not show a leak, so the body of the 404 is searched for the text too.
    EXPECT_EQ(response->body.find("ne doit pas sortir"), std::string::npos) << target;
  }
}

TEST_F(DevServerTest, OtherMethodsAreNotServed) {
  const auto response =
      raw_exchange(port(), RawRequest{.method = "POST", .target = "/index.html", .body = "x"});
  ASSERT_TRUE(response);
  EXPECT_NE(response->status, 200);
  EXPECT_EQ(response->body.find("<!doctype"), std::string::npos);
}

TEST_F(DevServerTest, ReloadStreamIsAnEventStream) {
  RawStream stream(port(), RawRequest{.target = "/__reload"});
  ASSERT_TRUE(stream.read_until("HTTP/1.1 200", kPatience));
  ASSERT_TRUE(stream.read_until("text/event-stream", kPatience));
  EXPECT_TRUE(stream.read_until(": ouvert", kPatience));
}

TEST_F(DevServerTest, ChangedFileReloadsEveryOpenStream) {
  RawStream first(port(), RawRequest{.target = "/__reload"});
  RawStream second(port(), RawRequest{.target = "/__reload"});
  // Waiting for the opening comment on both streams makes sure they are listening before the file
  // changes; a change made earlier might not be reported to them.
  ASSERT_TRUE(first.read_until(": ouvert", kPatience));
  ASSERT_TRUE(second.read_until(": ouvert", kPatience));

  temp_.write("site/app/main.js", "export const changed = true;\n");

  EXPECT_TRUE(first.read_until("data: reload\n\n", kPatience));
  EXPECT_TRUE(second.read_until("data: reload\n\n", kPatience));
}

TEST_F(DevServerTest, ChangeInAFolderMadeAfterStartIsSeen) {
  RawStream stream(port(), RawRequest{.target = "/__reload"});
  ASSERT_TRUE(stream.read_until(": ouvert", kPatience));
  // inotify watches are not recursive. Two levels are made at once, so deeper may already exist
  // when the watch on new is added, and its creation then raises no event.
  fs::create_directories(site() / "new/deeper");
  ASSERT_TRUE(stream.read_until("data: reload\n\n", kPatience));

  // The folder made a moment ago is watched too.
  temp_.write("site/new/deeper/file.css", "body{}");
  EXPECT_TRUE(stream.read_until("data: reload\n\n", kPatience));
}

TEST_F(DevServerTest, ChangeOutsideTheFolderIsIgnored) {
  RawStream stream(port(), RawRequest{.target = "/__reload"});
  ASSERT_TRUE(stream.read_until(": ouvert", kPatience));
  // site/outside links to the folder holding this file, so a watcher that followed links would
  // report the write.
  temp_.write("secret.txt", "changed beside the folder");
  // Keep-alive comments keep coming; a reload must not come with them.
  for (int i = 0; i < 3; ++i) {
    // Each read returns the text up to the next keep-alive, which is where a stray reload would
    // show. At 200 ms apiece, the three rounds listen for about 0.6 s.
    const auto before = stream.read_until(": toujours là", kPatience);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->find("data: reload"), std::string::npos);
  }
  // Shows that the silence above was not a dead watch: the same stream still reports a change
  // inside the folder.
  temp_.write("site/index.html", "<!doctype html>");
  ASSERT_TRUE(stream.read_until("data: reload", kPatience));
}

TEST_F(DevServerTest, StopEndsServingWithStreamsOpen) {
  RawStream stream(port(), RawRequest{.target = "/__reload"});
  ASSERT_TRUE(stream.read_until(": ouvert", kPatience));
  server_->stop();
  // Returns only if run() ends despite the open stream. It also leaves runner_ no longer joinable,
  // so TearDown skips its own join.
  runner_.join();
  EXPECT_FALSE(raw_get(port(), "/"));
}

// The page's modules, fetched as a browser does, over the few connections it
// keeps to a host. When a response waited for the acknowledgement of its own
// header block (Nagle's algorithm meeting the client's delayed ACK), each one
// cost some 40 ms on a kept-alive connection, 55 times what fresh connections
// cost; both ways must cost about the same. A ratio of the best of a few
// rounds, with a wide margin, holds on a loaded machine.
TEST(DevServer, AKeptAliveConnectionServesThePageAsSoonAsFreshOnes) {
  kavelo::serve::ServerOptions options;
  options.root = KAVELO_PUBLICATION;
  options.port = 0;
  auto opened = kavelo::serve::DevServer::open(options);
  ASSERT_TRUE(opened) << opened.error();
  // Stopped and joined however the test ends.
  struct Serving {
    std::unique_ptr<kavelo::serve::DevServer> server;
    std::thread runner{[this] { (void)server->run(); }};
    ~Serving() {
      server->stop();
      runner.join();
    }
  } serving{std::move(opened).value()};
  const auto port = serving.server->port();

  const auto paths = kavelo::web::served_paths(KAVELO_PUBLICATION);
  ASSERT_TRUE(paths) << paths.error();
  std::vector<RawRequest> modules;
  for (const auto& path : paths.value()) {
    if (path.starts_with("/app/") && path.ends_with(".js")) {
      modules.push_back({.target = path, .headers = "Accept-Encoding: gzip, deflate, br\r\n"});
    }
  }
  ASSERT_GT(modules.size(), 20u);
  // Once first, so that every compressed answer is ready in both ways.
  for (const auto& m : modules) ASSERT_TRUE(raw_exchange(port, m)) << m.target;
  const auto costs = kavelo::testing::connection_costs(port, modules, 3);
  ASSERT_EQ(costs.failure, "");
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  EXPECT_LT(costs.kept, 4 * costs.fresh) << modules.size() << " modules: " << ms(costs.kept)
                                         << " ms over one kept-alive connection, " << ms(costs.fresh)
                                         << " ms over fresh connections";
}

TEST(DevServer, MissingFolderIsRefused) {
  TempDir temp;
  kavelo::serve::ServerOptions options;
  options.root = temp.path() / "absent";
  options.port = 0;
  const auto opened = kavelo::serve::DevServer::open(options);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("absent"), std::string::npos);
}

TEST(DevServer, BusyPortIsRefused) {
  TempDir temp;
  kavelo::serve::ServerOptions options;
  options.root = temp.path();
  options.port = 0;
  // open() alone must take the port: first is never run, yet it has to hold the port while second
  // tries.
  auto first = kavelo::serve::DevServer::open(options);
  ASSERT_TRUE(first) << first.error();
  // The number the system chose for first replaces 0, which would have let second get another free
  // port.
  options.port = first.value()->port();
  const auto second = kavelo::serve::DevServer::open(options);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find(std::to_string(options.port)), std::string::npos);
}

}  // namespace
