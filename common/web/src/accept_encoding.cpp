/*
 * Decides from an Accept-Encoding header whether Brotli may be sent. accepts_brotli cuts the list
 * at its commas, splits each item into a coding and its parameters, and has quality() read the
 * weight. It remembers the weights of "br" and "*" separately and settles the answer only after
 * the last item, so their order does not matter.
 */
#include "kavelo/web/accept_encoding.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace kavelo::web {
namespace detail {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool same_token(std::string_view a, std::string_view b) {
  // Sequences of different lengths are unequal. The unsigned char parameters matter because
  // tolower is undefined for negative values.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// The q parameter of one list item; 1 when absent, 0 when unreadable (a
// client that writes nonsense gets the plain bytes, which always work).
double quality(std::string_view params) {
  // Parameters other than q are skipped, and the first q found decides.
  while (!params.empty()) {
    const auto semicolon = params.find(';');
    auto param = trimmed(params.substr(0, semicolon));
    params = semicolon == std::string_view::npos ? std::string_view{}
                                                 : params.substr(semicolon + 1);
    if (param.size() < 2 || std::tolower(static_cast<unsigned char>(param[0])) != 'q' ||
        param[1] != '=') {
      continue;
    }
    const auto value = trimmed(param.substr(2));
    double q = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
    // The number must fill the whole value: "0.5x" counts as unreadable and gives 0.
    if (ec != std::errc{} || end != value.data() + value.size()) return 0;
    return q;
  }
  return 1;
}

}  // namespace detail

bool accepts_brotli(std::string_view accept_encoding) {
  // Empty means not listed, which differs from listed with weight 0. For "*;q=0.5, br;q=0" any
  // holds 0.5 and br holds 0, so the answer is no; an empty header leaves both unset and also
  // gives no.
  std::optional<double> br, any;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const auto item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{}
                                                      : accept_encoding.substr(comma + 1);
    const auto semicolon = item.find(';');
    const auto coding = detail::trimmed(item.substr(0, semicolon));
    const auto q = semicolon == std::string_view::npos
                       ? 1.0
                       : detail::quality(item.substr(semicolon + 1));
    if (detail::same_token(coding, "br")) br = q;
    if (coding == "*") any = q;
  }
  // An explicit "br;q=0" refuses it even when "*" would allow it.
  if (br) return *br > 0;
  return any && *any > 0;
}

}  // namespace kavelo::web
