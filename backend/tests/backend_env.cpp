/*
 * Runs one PostgreSQL cluster and one gateway for the whole test binary, started by the first
 * Backend::get and stopped after the last test. Cluster commands go through an external script,
 * while the gateway listens on a thread of this process. Tests send HTTP requests with call, read
 * the mails written to the outbox directory and query the database directly with sql. sign_up
 * combines these into a complete sign-in.
 */
#include "backend_env.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "pg.hpp"

namespace kb::testing {

namespace {
// Error output is merged into the result, so that the exception for a non-zero exit shows it.
// Trailing newlines go, which lets the answer to "url" serve directly as a connection string.
std::string run(const std::string& command) {
  std::string full = "KAVELO_PG_THROWAWAY=1 " + command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  std::string out;
  char buf[512];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error(command + " : " + out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string cluster(const std::string& args) { return run(std::string(KAVELO_CLUSTER_SCRIPT) + " " + args); }

// Stops the shared backend once every test has run.
struct Teardown : ::testing::Environment {
  void TearDown() override { Backend::get().shutdown(); }
};
}  // namespace

Backend& Backend::get() {
  // The instance is never deleted, so its cleanup rests on shutdown, called by the registered
  // environment. GoogleTest takes ownership of that environment.
  static Backend* b = [] {
    ::testing::AddGlobalTestEnvironment(new Teardown);
    return new Backend();
  }();
  return *b;
}

Backend::Backend() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavelo-backend-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` must be writable and holds the real path only
  // after this call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  // mkdtemp creates the directory for its owner alone; this lets other accounts enter and read it
  // too.
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  // The order matters: the cluster must exist before it starts, and run before the schema is put
  // in.
  cluster("init " + (dir_ / "pg").string());
  cluster("start " + (dir_ / "pg").string());
  cluster("migrate " + (dir_ / "pg").string() + " kavelo");
  db_ = cluster("url " + (dir_ / "pg").string() + " kavelo");
  Config cfg;
  // Port 0 asks the system for a free one; bind returns the number actually obtained.
  cfg.port = 0;
  cfg.db = db_;
  cfg.jwt_secret_file = (dir_ / "jwt-secret").string();
  cfg.outbox = (dir_ / "outbox").string();
  cfg.pool_size = 4;
  cfg.pool_wait_ms = 20000;
  cfg.threads = 16;
  cfg.site_url = "http://127.0.0.1:8420/";
  cfg.redirect_urls = {"http://localhost:9000/app"};
  auto secret = load_or_create_secret(cfg.jwt_secret_file);
  if (!secret) throw std::runtime_error(secret.error());
  secret_ = secret.value();
  gateway_ = std::make_unique<Gateway>(cfg, secret_);
  anon_ = gateway_->anon_key();
  // Bound before the thread starts, so port_ is already set when the constructor returns and call
  // can use it.
  port_ = gateway_->bind();
  if (port_ <= 0) throw std::runtime_error("bind");
  thread_ = std::thread([this] { gateway_->listen(); });
}

void Backend::shutdown() {
  // An empty gateway_ marks a backend already shut down, so a second call does nothing.
  if (!gateway_) return;
  gateway_->stop();
  // The thread runs inside the gateway, so it must end before the gateway is destroyed. The
  // database goes after both.
  if (thread_.joinable()) thread_.join();
  gateway_.reset();
  // A failed stop, for instance when a test left the database stopped, must not prevent the
  // directory from being removed.
  try {
    cluster("stop " + (dir_ / "pg").string());
  } catch (...) {
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Reply Backend::call(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token, httplib::Headers extra, bool with_apikey) const {
  // A new client for each request, so tests calling from several threads share no connection.
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120);
  c.set_write_timeout(120);
  if (with_apikey) extra.emplace("apikey", anon_);
  if (!token.empty()) extra.emplace("Authorization", "Bearer " + token);
  // Any method other than GET, POST and DELETE goes out as PATCH. GET and DELETE ignore `body`.
  auto r = method == "GET"    ? c.Get(path, extra)
           : method == "POST"   ? c.Post(path, extra, body, "application/json")
           : method == "DELETE" ? c.Delete(path, extra)
                                : c.Patch(path, extra, body, "application/json");
  // No answer at all: the reason goes in the body, so that a test's message tells it.
  if (!r) return {0, "no answer: " + httplib::to_string(r.error()), ""};
  return {r->status, r->body, r->get_header_value("Location")};
}

std::string Backend::newest_mail(const std::string& email) const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With `ec`, a missing outbox gives an empty range instead of an exception, and so an empty
  // answer.
  for (const auto& e : std::filesystem::directory_iterator(outbox(), ec))
    if (e.path().filename().string().ends_with("-" + email + ".eml")) files.push_back(e.path());
  if (files.empty()) return "";
  // The newest is the last in name order, which relies on file names that sort by time.
  std::sort(files.begin(), files.end());
  std::ifstream in(files.back());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Backend::mailed_code(const std::string& email) const {
  std::smatch m;
  // The match refers to this string's characters, so it must be a named variable that outlives the
  // use of `m`.
  std::string text = newest_mail(email);
  if (std::regex_search(text, m, std::regex("Ton code KAVELO : (\\d{6})"))) return m[1];
  return "";
}

std::string Backend::mailed_link(const std::string& email) const {
  std::smatch m;
  std::string text = newest_mail(email);
  if (std::regex_search(text, m, std::regex("(http://\\S+/auth/v1/verify\\?\\S+)"))) return m[1];
  return "";
}

std::string Backend::sql(const std::string& query) const {
  // Opens its own connection, outside the gateway and its pool. No row, NULL and an empty text all
  // give "".
  PgConn c(db_);
  auto r = c.exec(query);
  return r.rows() > 0 && !r.null(0, 0) ? r.text(0, 0) : "";
}

std::string Backend::invitation() const { return sql("insert into public.invites default values returning code"); }

nlohmann::json Backend::sign_up(const std::string& email, const std::string& invite) const {
  // Each account without a given invitation uses up a new one, so tests needn't share codes.
  std::string code = invite.empty() ? invitation() : invite;
  auto sent = call("POST", "/auth/v1/otp",
                   nlohmann::json{{"email", email}, {"create_user", true}, {"data", {{"invite", code}}}}.dump());
  if (sent.status != 200) throw std::runtime_error("otp: " + sent.body);
  // The code comes from the newest mail to this address, so parallel sign-ups need different
  // addresses.
  auto v = call("POST", "/auth/v1/verify",
                nlohmann::json{{"email", email}, {"token", mailed_code(email)}, {"type", "email"}}.dump());
  if (v.status != 200) throw std::runtime_error("verify: " + v.body);
  return v.json();
}

// The gateway keeps running meanwhile. A test that stops the database must start it again, since
// the other tests share it.
void Backend::stop_database() const { cluster("stop " + (dir_ / "pg").string()); }
void Backend::start_database() const { cluster("start " + (dir_ / "pg").string()); }

}  // namespace kb::testing
