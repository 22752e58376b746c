// The local gateway: the hosted project's authentication (/auth/v1/, in
// auth_service) and REST (/rest/v1/) interfaces over one PostgreSQL database,
// behind one HTTP server that checks the API key of every request. It keeps
// nothing of its own between requests (the tokens it verified are only
// remembered), so that several gateways can serve one database.
#pragma once
#include "http_server.hpp"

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
  void listen();  // blocks until stop(); the requests under way are answered first
  void stop();    // from any thread
  void stop_on_signals();  // SIGINT and SIGTERM call stop()
  const std::string& anon_key() const { return anon_key_; }

 private:
  void routes();
  void rest_call(const HttpRequest& req, HttpResponse& res, const Caller& who, const std::string& method);
  // The bearer token of a REST request, checked from its header alone.
  bool rest_caller(const HttpRequest& req, HttpResponse& res, Caller& who);
  bool check_apikey(const HttpRequest& req, HttpResponse& res);
  std::string public_url() const;
  std::shared_ptr<const Schema> schema(bool reload);

  Config cfg_;
  int bound_port_ = 0;
  std::string secret_, anon_key_, service_key_;
  PgPool pool_;
  TokenCache tokens_;
  AuthService auth_;  // after what it refers to: the settings, the secret and the pool
  HttpServer svr_;
  std::shared_mutex schema_m_;
  std::shared_ptr<const Schema> schema_;
};

}  // namespace kb
