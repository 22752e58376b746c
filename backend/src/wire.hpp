// What the authentication and REST interfaces share on the wire: JSON answers,
// each interface's error shape, and the caller's token.
#pragma once
#include <httplib.h>

#include <string>

namespace kb {

inline constexpr const char* kJson = "application/json; charset=utf-8";

long long now_seconds();

void send_json(httplib::Response& res, int status, const std::string& body);
// PostgREST's error shape: {code, message, details, hint}.
void rest_error(httplib::Response& res, int status, const std::string& code, const std::string& message,
                const std::string& details = {}, const std::string& hint = {});
// The hosted authentication service's error shape: {code, error_code, msg}.
void auth_error(httplib::Response& res, int status, const std::string& code, const std::string& msg);

// Who makes the request, from the token it carries.
struct Caller {
  std::string role, claims, sub, session_id;
};

// The caller's token: the bearer token, or the API key itself without one.
// A token refused is answered at once in the interface's shape (`rest` or
// authentication), and false returned.
bool bearer(const httplib::Request& req, httplib::Response& res, const std::string& secret, Caller& who, bool rest);

}  // namespace kb
