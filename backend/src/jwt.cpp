/*
 * Signs and verifies HS256 tokens, with the base64url, HMAC, hex, random and percent-encoding
 * helpers around them. Signing encodes a fixed header and the claims, then appends the HMAC of
 * those two parts joined by a dot. Verifying goes the other way: split, decode, parse, then check
 * algorithm, signature and expiry in that order, and the first failure decides the error. Claims
 * reach the caller only when every check has passed. The functions share no mutable state.
 */
#include "jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "json_text.hpp"

namespace kb {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet: the index of a character, or -1 for one outside it, the padding "="
// included.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // The exact length without padding: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over: its 8 bits fill two characters, the second padded with zero bits. "M" (77)
  // gives 19 and 16, so "TQ".
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A last group of one character carries only 6 bits, too few for a byte, so no encoding has this
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value_of(c);
    if (v < 0) return std::nullopt;
    // Older bits fall off the top of the unsigned value without harm, as at most the 12 lowest are
    // still to be read.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // leftover bits must be zero, so that one token has one spelling only
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  // OpenSSL's MAC interface, the algorithm named once here
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &len))
    throw std::runtime_error("HMAC-SHA256 indisponible");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte of 0x80 or more does not become a negative index into digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
    throw std::runtime_error("générateur aléatoire indisponible");
  return out;
}

bool same_bytes(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret) {
  std::string head = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string body = base64url_encode(claims.dump());
  std::string signing = head + "." + body;
  return signing + "." + base64url_encode(hmac_sha256(secret, signing));
}

JwtCheck jwt_verify(std::string_view token, std::string_view secret, long long now) {
  JwtCheck r;
  auto d1 = token.find('.');
  if (d1 == std::string_view::npos) return r;
  auto d2 = token.find('.', d1 + 1);
  // Exactly two dots are accepted; r still holds its initial Malformed, which the early returns
  // here report.
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) return r;
  auto head = base64url_decode(token.substr(0, d1));
  auto body = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  auto sig = base64url_decode(token.substr(d2 + 1));
  if (!head || !body || !sig) return r;
  auto h = parse_json(*head);
  auto c = parse_json(*body);
  // The discarded value parse_json gives for bad or too deeply nested text is not an object
  // either, so it ends here as Malformed.
  if (!h.is_object() || !c.is_object()) return r;
  // The token's header never selects the algorithm: any other value is refused before an HMAC is
  // computed.
  if (!h.contains("alg") || h["alg"] != "HS256") {
    r.error = JwtError::Algorithm;
    return r;
  }
  // The HMAC covers the received text up to the second dot, not a new dump of the claims, whose
  // spacing or key order could differ.
  if (!same_bytes(*sig, hmac_sha256(secret, token.substr(0, d2)))) {
    r.error = JwtError::Signature;
    return r;
  }
  if (c.contains("exp")) {
    // The expiry second itself is already too late: exp 1000 is refused when now is 1000. An exp
    // that is not a number counts as expired too.
    if (!c["exp"].is_number() || c["exp"].get<double>() <= double(now)) {
      r.error = JwtError::Expired;
      return r;
    }
  }
  r.error = JwtError::None;
  r.claims = std::move(c);
  return r;
}

const char* jwt_error_text(JwtError e) {
  switch (e) {
    case JwtError::None: return "";
    case JwtError::Malformed: return "JWSError (CompactDecodeError Invalid number of parts or encoding)";
    case JwtError::Algorithm: return "JWSError JWSInvalidAlgorithm";
    case JwtError::Signature: return "JWSError JWSInvalidSignature";
    case JwtError::Expired: return "JWT expired";
  }
  return "";
}

std::string url_encode(std::string_view s) {
  std::string out;
  // Taken byte by byte and unsigned, as std::isalnum requires: "é" in UTF-8 becomes %C3%A9.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 0xf];
    }
  }
  return out;
}

}  // namespace kb
