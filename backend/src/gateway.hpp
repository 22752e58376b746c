// The local gateway: the hosted project's authentication (/auth/v1/) and REST
// (/rest/v1/) interfaces over one PostgreSQL database.
#pragma once
#include <httplib.h>

#include <memory>
#include <shared_mutex>
#include <string>

#include "config.hpp"
#include "pg.hpp"
#include "rest.hpp"

namespace kb {

// The secret from its file; made (random, owner-only) when the file is absent.
std::string load_or_create_secret(const std::string& path);
// Keys of the anonymous and service roles, stable for a given secret.
std::string role_key(const std::string& secret, const std::string& role);

class Gateway {
 public:
  Gateway(Config cfg, std::string secret);
  ~Gateway();
  // Binds (port 0: any free port) and answers the bound port, or -1.
  int bind();
  void listen();  // blocks until stop()
  void stop();
  const std::string& anon_key() const { return anon_key_; }

 private:
  struct Caller;
  void routes();
  template <class F>
  void with_tx(bool read_only, F&& f);
  void rest_call(const httplib::Request& req, httplib::Response& res, const Caller& who, const std::string& method);
  void auth_otp(const httplib::Request& req, httplib::Response& res);
  void auth_verify(const httplib::Request& req, httplib::Response& res);
  void auth_verify_link(const httplib::Request& req, httplib::Response& res);
  void auth_token(const httplib::Request& req, httplib::Response& res);
  void auth_signup(const httplib::Request& req, httplib::Response& res);
  void auth_user(const httplib::Request& req, httplib::Response& res);
  void auth_logout(const httplib::Request& req, httplib::Response& res);
  bool check_apikey(const httplib::Request& req, httplib::Response& res);
  bool bearer(const httplib::Request& req, httplib::Response& res, Caller& who, bool rest);
  nlohmann::json open_session(Tx& tx, const std::string& user_id, const std::string& method);
  void issue_code(Tx& tx, const std::string& email, const std::string& subject, const std::string& type,
                  const std::string& redirect_to);
  std::string code_hash(const std::string& email, const std::string& code) const;
  std::string link_hash(const std::string& token) const;
  std::string public_url() const;
  std::shared_ptr<const Schema> schema(bool reload);

  Config cfg_;
  int bound_port_ = 0;
  std::string secret_, anon_key_, service_key_;
  PgPool pool_;
  httplib::Server svr_;
  std::shared_mutex schema_m_;
  std::shared_ptr<const Schema> schema_;
};

}  // namespace kb
