/*
 * Works out who sends a request and writes the JSON answers, errors included. bearer takes the
 * token from the headers and asks the TokenCache first; on a miss it runs jwt_verify, checks role
 * and sub, then lets claims_problem judge lifetime and audience. Only a token that passes all of
 * this fills the Caller and is kept. A refusal goes out as a 401 through rest_error or auth_error,
 * which both end in send_json. The cache is guarded by its own mutex.
 */
#include "wire.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "jwt.hpp"

namespace kb {

using nlohmann::json;

// The system clock, since exp and iat count seconds from the epoch; a steady clock could not be
// compared with them.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void send_json(HttpResponse& res, int status, std::string body) {
  res.status = status;
  res.body = std::move(body);
  // Earlier Content-Type entries go first, so that the answer carries just the one set below.
  auto [from, to] = res.headers.equal_range("Content-Type");
  res.headers.erase(from, to);
  res.set_header("Content-Type", kJson);
}

void rest_error(HttpResponse& res, int status, const std::string& code, const std::string& message,
                const std::string& details, const std::string& hint) {
  // Empty details or hint go out as JSON null, not as "".
  json b = {{"code", code},
            {"message", message},
            {"details", details.empty() ? json(nullptr) : json(details)},
            {"hint", hint.empty() ? json(nullptr) : json(hint)}};
  send_json(res, status, b.dump());
}

// Here `code` repeats the HTTP status as a number and the textual code goes under error_code,
// unlike in rest_error.
void auth_error(HttpResponse& res, int status, const std::string& code, const std::string& msg) {
  send_json(res, status, json({{"code", status}, {"error_code", code}, {"msg", msg}}).dump());
}

// Writes `who` only on a hit. An expired entry counts as a miss but stays in the map until keep
// needs room.
bool TokenCache::find(const std::string& token, long long now, Caller& who) const {
  std::lock_guard lock(m_);
  auto it = entries_.find(token);
  // the same comparison as the verification's, so that a kept token expires at the same second
  if (it == entries_.end() || it->second.exp <= double(now)) return false;
  who = it->second.who;
  return true;
}

void TokenCache::keep(const std::string& token, const Caller& who, double exp, long long now) {
  std::lock_guard lock(m_);
  // The constructor makes the capacity at least 1, so a full map is never empty and min_element
  // has an entry to give to erase.
  if (entries_.size() >= capacity_) {
    std::erase_if(entries_, [now](const auto& e) { return e.second.exp <= double(now); });
    // still full of live tokens: the one that expires first goes
    if (entries_.size() >= capacity_)
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.exp < b.second.exp;
      }));
  }
  entries_.insert_or_assign(token, Entry{who, exp});
}

std::size_t TokenCache::size() const {
  std::lock_guard lock(m_);
  return entries_.size();
}

std::string claims_problem(const nlohmann::json& claims, const std::string& role, long long now) {
  // a token without an end would stay good for ever, whoever got hold of it
  if (!claims.contains("exp") || !claims["exp"].is_number()) return "JWT has no exp claim";
  double exp = claims["exp"].get<double>();
  // The lifetime runs from iat when that lies in the past, else from now. An access token with iat
  // = now - 600 and exp = now + 3000 spans 3600 and passes (limit 3660); with iat = now - 7200 and
  // exp = now + 60 it spans 7260 and is refused, though not yet expired.
  double from = double(now);
  if (claims.contains("iat") && claims["iat"].is_number() && claims["iat"].get<double>() <= double(now + kClockSkew))
    from = std::min(from, claims["iat"].get<double>());
  bool key = role == "anon" || role == "service_role";
  if (exp - from > double(key ? kKeyLifetime : kAccessLifetime + kClockSkew))
    return key ? "JWT exp too far ahead for an API key" : "JWT exp too far ahead for an access token";
  // an audience, when named, must be this project's signed-in people (as PostgREST's jwt-aud)
  if (role == "authenticated" && claims.contains("aud")) {
    // aud may be one string or an array of them; any other kind of value is refused.
    const auto& aud = claims["aud"];
    bool named = aud == "authenticated" ||
                 (aud.is_array() && std::find(aud.begin(), aud.end(), nlohmann::json("authenticated")) != aud.end());
    if (!named) return "JWT not in audience";
  }
  return "";
}

bool bearer(const HttpRequest& req, HttpResponse& res, const std::string& secret, Caller& who, bool rest,
            TokenCache* cache) {
  std::string token = req.get_header_value("Authorization");
  // Another scheme, such as Basic, empties the token, so the apikey header is tried as if there
  // were no Authorization.
  if (token.rfind("Bearer ", 0) == 0 || token.rfind("bearer ", 0) == 0) token.erase(0, 7);
  else if (!token.empty()) token.clear();
  if (token.empty()) token = req.get_header_value("apikey");
  long long now = now_seconds();
  // Entries are found by token text alone, so one cache must serve a single secret.
  if (cache && cache->find(token, now, who)) return true;
  auto check = jwt_verify(token, secret, now);
  std::string problem;
  if (check.error != JwtError::None) problem = jwt_error_text(check.error);
  else if (!check.claims.contains("role") || !check.claims["role"].is_string()) problem = "JWT has no role claim";
  else {
    // Set before the remaining checks: `who` means nothing when false is returned.
    who.role = check.claims["role"].get<std::string>();
    static const std::set<std::string> roles = {"anon", "authenticated", "service_role"};
    if (!roles.count(who.role)) problem = "JWT role is not allowed";
  }
  if (problem.empty() && who.role == "authenticated" &&
      (!check.claims.contains("sub") || !check.claims["sub"].is_string()))
    problem = "JWT has no sub claim";
  // the claims that bound the token in time and say whom it is for
  bool claims_refused = false;
  // Noted apart because check.error is None here, yet REST answers these refusals with the same
  // code as an expired token.
  if (problem.empty()) {
    problem = claims_problem(check.claims, who.role, now);
    claims_refused = !problem.empty();
  }
  if (!problem.empty()) {
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    if (rest)
      rest_error(res, 401, check.error == JwtError::Expired || claims_refused ? "PGRST303" : "PGRST301", problem);
    else
      auth_error(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + problem);
    return false;
  }
  who.claims = check.claims.dump();
  // An absent sub or session_id leaves the field as it came in, and keep stores it so: pass a
  // fresh Caller.
  if (check.claims.contains("sub") && check.claims["sub"].is_string()) who.sub = check.claims["sub"];
  if (check.claims.contains("session_id") && check.claims["session_id"].is_string())
    who.session_id = check.claims["session_id"];
  // accepted only with a number for `exp`
  if (cache) cache->keep(token, who, check.claims["exp"].get<double>(), now);
  return true;
}

}  // namespace kb
