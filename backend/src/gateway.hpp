// The local gateway: the hosted project's authentication (/auth/v1/, in
// auth_service) and REST (/rest/v1/) interfaces over one PostgreSQL database,
// behind one HTTP server that checks the API key of every request.
#pragma once
#include <httplib.h>

#include <memory>
#include <shared_mutex>
#include <string>

#include "auth_service.hpp"
#include "config.hpp"
#include "pg.hpp"
#include "rest.hpp"
#include "wire.hpp"

namespace kb {

// The secret from its file; made (random, owner-only) when the file is absent.
kavelo::Result<std::string> load_or_create_secret(const std::string& path);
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
  void routes();
  void rest_call(const httplib::Request& req, httplib::Response& res, const Caller& who, const std::string& method);
  bool check_apikey(const httplib::Request& req, httplib::Response& res);
  std::string public_url() const;
  std::shared_ptr<const Schema> schema(bool reload);

  Config cfg_;
  int bound_port_ = 0;
  std::string secret_, anon_key_, service_key_;
  PgPool pool_;
  TokenCache tokens_;
  AuthService auth_;  // after what it refers to: the settings, the secret and the pool
  httplib::Server svr_;
  std::shared_mutex schema_m_;
  std::shared_ptr<const Schema> schema_;
};

}  // namespace kb
