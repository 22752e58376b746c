// A throwaway PostgreSQL cluster with the schema, and the gateway on a free
// loopback port in this process, shared by every test of the binary.
#pragma once
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "gateway.hpp"

namespace kb::testing {

struct Reply {
  int status = 0;  // 0: no answer at all (connection refused or reset)
  std::string body;
  std::string location;  // the Location header of a redirection
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class Backend {
 public:
  static Backend& get();  // started at the first call
  void shutdown();

  int port() const { return port_; }
  const std::string& anon_key() const { return anon_; }
  const std::string& secret() const { return secret_; }
  const std::string& db() const { return db_; }
  std::filesystem::path outbox() const { return dir_ / "outbox"; }

  // One request; `token` empty: none, else sent as the bearer token.
  Reply call(const std::string& method, const std::string& path, const std::string& body = {},
             const std::string& token = {}, httplib::Headers extra = {}, bool with_apikey = true) const;
  // The newest code mailed to that address, or "".
  std::string mailed_code(const std::string& email) const;
  // The sign-in link of the newest mail to that address, or "".
  std::string mailed_link(const std::string& email) const;
  // One SQL statement as the database owner; the first value of the answer.
  std::string sql(const std::string& query) const;
  // An invitation of the service role, as an administrator makes the first one.
  std::string invitation() const;
  // A signed-in account (new, through an invitation): its session answer.
  nlohmann::json sign_up(const std::string& email, const std::string& invite = {}) const;

  void stop_database() const;
  void start_database() const;

 private:
  Backend();
  std::string newest_mail(const std::string& email) const;
  std::filesystem::path dir_;
  std::string db_, secret_, anon_;
  int port_ = 0;
  std::unique_ptr<Gateway> gateway_;
  std::thread thread_;
};

}  // namespace kb::testing
