// What the authentication and REST interfaces share on the wire: JSON answers,
// each interface's error shape, and the caller's token.
#pragma once
#include <httplib.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kb {

inline constexpr const char* kJson = "application/json; charset=utf-8";

long long now_seconds();

// The body is taken, not copied: a snapshot read is megabytes.
void send_json(httplib::Response& res, int status, std::string body);
// PostgREST's error shape: {code, message, details, hint}.
void rest_error(httplib::Response& res, int status, const std::string& code, const std::string& message,
                const std::string& details = {}, const std::string& hint = {});
// The hosted authentication service's error shape: {code, error_code, msg}.
void auth_error(httplib::Response& res, int status, const std::string& code, const std::string& msg);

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

// The caller's token: the bearer token, or the API key itself without one.
// A token refused is answered at once in the interface's shape (`rest` or
// authentication), and false returned. With `cache`, a token accepted before
// and not yet expired is not verified again.
bool bearer(const httplib::Request& req, httplib::Response& res, const std::string& secret, Caller& who, bool rest,
            TokenCache* cache = nullptr);

}  // namespace kb
