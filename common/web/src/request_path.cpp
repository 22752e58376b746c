/*
 * Turns a request target into a relative file name in steps that depend on their order:
 * without_query cuts the target, percent_decoded resolves the escapes, and relative_file_for
 * judges the decoded segments. Cutting first keeps an escaped "?" as part of the name. lies_within
 * then compares actual file system paths, a check the text rules cannot make for links.
 */
#include "kavelo/web/request_path.hpp"

#include <algorithm>

namespace kavelo::web {
namespace detail {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool acceptable_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  // Bytes of 0x80 and above pass, so UTF-8 names are accepted.
  return std::ranges::none_of(segment, [](unsigned char c) {
    return c < 0x20 || c == 0x7f || c == '\\';
  });
}

}  // namespace detail

std::string_view without_query(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be present: in "/%4" the escape starts at 1, and 1 + 2 reaches the size of
    // 3.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = detail::hex_value(text[i + 1]);
    const int lo = detail::hex_value(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // "%2e" gives 2 * 16 + 14 = 46, a dot. The output is not decoded again, so "%252e" ends as
    // "%2e".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> relative_file_for(std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  std::string relative(url_path.substr(1));
  // A folder is asked for by its trailing slash; what it serves is its page.
  if (relative.empty() || relative.back() == '/') relative += "index.html";

  // A trailing slash has already gained index.html, so an empty segment here comes from a doubled
  // slash: after "app" in "app//main.js" the rest is "/main.js", and its first segment is empty.
  std::string_view rest = relative;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    if (!detail::acceptable_segment(rest.substr(0, slash))) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return relative;
}

bool lies_within(const std::filesystem::path& root,
                 const std::filesystem::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  for (; r != root.end(); ++r, ++c) {
    // A trailing separator shows up as an empty last component of root.
    if (r->empty() && std::next(r) == root.end()) break;
    // The end test comes first because c must not be dereferenced there; a candidate shorter than
    // root is outside.
    if (c == candidate.end() || *r != *c) return false;
  }
  return true;
}

}  // namespace kavelo::web
