#include "openings.hpp"

#include <algorithm>
#include <cctype>

#include "origin.hpp"

namespace kavelo::desktop {
namespace {

bool is_web(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The HUD's document is written by the page itself, so its window never loads
// anything but the initial empty document.
bool is_blank(std::string_view uri) { return uri.empty() || uri == "about:blank"; }

bool is_ours(std::string_view uri) {
  return scheme_of(uri) == "http" && host_of_address(uri) == kOriginHost;
}

}  // namespace

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (const unsigned char c : uri.substr(0, colon)) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return std::isalpha(static_cast<unsigned char>(scheme.front())) ? scheme : std::string{};
}

std::string host_of_address(std::string_view uri) {
  if (!is_web(scheme_of(uri))) return {};
  auto rest = uri.substr(uri.find(':') + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // user:password@ never names the window.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string{} : std::string(rest.substr(0, close + 1));
  }
  std::string host(rest.substr(0, rest.find(':')));
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

Opening opening_for(std::string_view name, std::string_view uri) {
  const auto scheme = scheme_of(uri);
  if (name.starts_with(kHudWindowPrefix)) {
    return is_blank(uri) ? Opening::Hud : Opening::Refused;
  }
  if (name.starts_with(kToolWindowPrefix) && name.size() > kToolWindowPrefix.size()) {
    return is_web(scheme) ? Opening::Tool : Opening::Refused;
  }
  // The page's own documents may open in a window of the program; every
  // other web address belongs in the person's browser, and nothing else
  // (files, data, scripts, other programs' schemes) is opened at all.
  if (is_ours(uri) || is_blank(uri)) return Opening::Popup;
  if (is_web(scheme)) return Opening::Browser;
  return Opening::Refused;
}

const char* to_string(Opening opening) {
  switch (opening) {
    case Opening::Hud: return "Hud";
    case Opening::Tool: return "Tool";
    case Opening::Browser: return "Browser";
    case Opening::Popup: return "Popup";
    case Opening::Refused: return "Refused";
  }
  return "?";
}

}  // namespace kavelo::desktop
