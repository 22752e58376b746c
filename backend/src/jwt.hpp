// HS256 tokens as the hosted authentication service issues them, and the
// small cryptographic helpers the gateway needs around them.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kb {

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw bytes
std::string hex(std::string_view bytes);
std::string random_bytes(std::size_t n);
bool same_bytes(std::string_view a, std::string_view b);  // constant time for equal lengths
std::string url_encode(std::string_view s);  // all but the unreserved characters, for a query or a fragment

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret);

enum class JwtError { None, Malformed, Algorithm, Signature, Expired };
struct JwtCheck {
  JwtError error = JwtError::Malformed;
  nlohmann::json claims;
};
// Accepts only {"alg":"HS256"} tokens whose signature matches and whose
// `exp`, when present, lies in the future (`now` in seconds since the epoch).
// What each kind of token must also carry (an `exp` at all, not too far
// ahead, its audience) is the caller's to check: claims_problem, in wire.
JwtCheck jwt_verify(std::string_view token, std::string_view secret, long long now);
const char* jwt_error_text(JwtError e);

}  // namespace kb
