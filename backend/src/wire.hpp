// What the authentication and REST interfaces share on the wire: JSON answers,
// each interface's error shape, and the caller's token.
#pragma once
#include "http_server.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace kb {

inline constexpr const char* kJson = "application/json; charset=utf-8";

long long now_seconds();

// The body is taken, not copied: a snapshot read is megabytes.
void send_json(HttpResponse& res, int status, std::string body);
// PostgREST's error shape: {code, message, details, hint}.
void rest_error(HttpResponse& res, int status, const std::string& code, const std::string& message,
                const std::string& details = {}, const std::string& hint = {});
// The hosted authentication service's error shape: {code, error_code, msg}.
void auth_error(HttpResponse& res, int status, const std::string& code, const std::string& msg);

// Who makes the request, from the token it carries.
struct Caller {
  std::string role, claims, sub, session_id;
};

// Tokens already accepted, by their exact text, until their expiry. The page
// sends the same token with every request for an hour: its signature, its two
// JSON parts and the claims' text are worked out once instead of at each one.
// Only accepted tokens are kept, so a forged one is always checked in full;
// bounded, so that many tokens cannot grow it without end.
class TokenCache {
 public:
  explicit TokenCache(std::size_t capacity = 1024) : capacity_(capacity ? capacity : 1) {}
  bool find(const std::string& token, long long now, Caller& who) const;
  // `exp`: the token's expiry in seconds since the epoch (none: never).
  void keep(const std::string& token, const Caller& who, double exp, long long now);
  std::size_t size() const;

 private:
  struct Entry {
    Caller who;
    double exp;
  };
  std::size_t capacity_;
  mutable std::mutex m_;
  std::unordered_map<std::string, Entry> entries_;
};

// How long a token may live, by its kind: an access token as the sessions
// issue them (an hour), an API key as a hosted project's (ten years, leap
// days included); a clock a little ahead is forgiven.
inline constexpr long long kAccessLifetime = 3600;
inline constexpr long long kKeyLifetime = 3653LL * 24 * 3600;
inline constexpr long long kClockSkew = 60;

// What is wrong with a verified token's claims for its role: no `exp`, an
// `exp` further ahead than its kind lives (from its `iat`, or from now), an
// access token that names another audience than "authenticated"; "" when
// nothing is.
std::string claims_problem(const nlohmann::json& claims, const std::string& role, long long now);

// The caller's token: the bearer token, or the API key itself without one.
// A token refused is answered at once in the interface's shape (`rest` or
// authentication), and false returned. With `cache`, a token accepted before
// and not yet expired is not verified again.
bool bearer(const HttpRequest& req, HttpResponse& res, const std::string& secret, Caller& who, bool rest,
            TokenCache* cache = nullptr);

}  // namespace kb
