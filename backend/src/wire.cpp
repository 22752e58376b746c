#include "wire.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "jwt.hpp"

namespace kb {

using nlohmann::json;

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJson);
}

void rest_error(httplib::Response& res, int status, const std::string& code, const std::string& message,
                const std::string& details, const std::string& hint) {
  json b = {{"code", code},
            {"message", message},
            {"details", details.empty() ? json(nullptr) : json(details)},
            {"hint", hint.empty() ? json(nullptr) : json(hint)}};
  send_json(res, status, b.dump());
}

void auth_error(httplib::Response& res, int status, const std::string& code, const std::string& msg) {
  send_json(res, status, json({{"code", status}, {"error_code", code}, {"msg", msg}}).dump());
}

bool bearer(const httplib::Request& req, httplib::Response& res, const std::string& secret, Caller& who, bool rest) {
  std::string token = req.get_header_value("Authorization");
  if (token.rfind("Bearer ", 0) == 0 || token.rfind("bearer ", 0) == 0) token = token.substr(7);
  else if (!token.empty()) token.clear();
  if (token.empty()) token = req.get_header_value("apikey");
  auto check = jwt_verify(token, secret, now_seconds());
  std::string problem;
  if (check.error != JwtError::None) problem = jwt_error_text(check.error);
  else if (!check.claims.contains("role") || !check.claims["role"].is_string()) problem = "JWT has no role claim";
  else {
    who.role = check.claims["role"].get<std::string>();
    static const std::set<std::string> roles = {"anon", "authenticated", "service_role"};
    if (!roles.count(who.role)) problem = "JWT role is not allowed";
  }
  if (problem.empty() && who.role == "authenticated" &&
      (!check.claims.contains("sub") || !check.claims["sub"].is_string()))
    problem = "JWT has no sub claim";
  if (!problem.empty()) {
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    if (rest)
      rest_error(res, 401, check.error == JwtError::Expired ? "PGRST303" : "PGRST301", problem);
    else
      auth_error(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + problem);
    return false;
  }
  who.claims = check.claims.dump();
  if (check.claims.contains("sub") && check.claims["sub"].is_string()) who.sub = check.claims["sub"];
  if (check.claims.contains("session_id") && check.claims["session_id"].is_string())
    who.session_id = check.claims["session_id"];
  return true;
}

}  // namespace kb
