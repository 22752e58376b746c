// The hosted project's authentication interface (/auth/v1/): codes and links
// sent by e-mail, sessions and their tokens, password sign-up and sign-in,
// over the schema's auth tables.
#pragma once
#include "http_server.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config.hpp"
#include "pg.hpp"

namespace kb {

class AuthService {
 public:
  // `public_url` answers the gateway's address as the person's browser reaches
  // it, known once the gateway is bound; the e-mailed links start with it.
  AuthService(const Config& cfg, const std::string& secret, PgPool& pool, std::function<std::string()> public_url);
  // Adds the /auth/v1/ routes, each refusal answered in the service's shape.
  void mount(HttpServer& svr);

 private:
  void auth_otp(const HttpRequest& req, HttpResponse& res);
  void auth_verify(const HttpRequest& req, HttpResponse& res);
  void auth_verify_link(const HttpRequest& req, HttpResponse& res);
  void auth_token(const HttpRequest& req, HttpResponse& res);
  void auth_signup(const HttpRequest& req, HttpResponse& res);
  void auth_user(const HttpRequest& req, HttpResponse& res);
  void auth_logout(const HttpRequest& req, HttpResponse& res);
  // A new session for the user, with its first tokens.
  nlohmann::json open_session(Tx& tx, const std::string& user_id, const std::string& method);
  // The address confirmed (a code or link of it has served), then a session
  // opened; nothing when no account has that address.
  std::optional<nlohmann::json> confirm_and_open(Tx& tx, const std::string& email, const std::string& method);
  // A new refresh token and access token for the session; `method` names the
  // way of signing in, empty for a renewal.
  nlohmann::json session_tokens(Tx& tx, const std::string& session_id, const nlohmann::json& user,
                                const std::string& method);
  void issue_code(Tx& tx, const std::string& email, const std::string& subject, const std::string& type,
                  const std::string& redirect_to);
  std::string code_hash(const std::string& email, const std::string& code) const;
  std::string link_hash(const std::string& token) const;
  std::string refresh_hash(const std::string& token) const;

  const Config& cfg_;
  const std::string& secret_;
  PgPool& pool_;
  std::function<std::string()> public_url_;
};

}  // namespace kb
