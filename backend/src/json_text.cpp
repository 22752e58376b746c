/*
 * Bounds the nesting depth of JSON text with a plain scan, so that text nested too deep is
 * discarded before nlohmann's parser sees it.
 */
#include "json_text.hpp"

namespace kb {

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so that the quote in \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored, since the unsigned depth would wrap; the
      // parser rejects such text later.
      --depth;
    }
  }
  return true;
}

nlohmann::json parse_json(std::string_view text, bool* too_deep) {
  bool deep = !json_depth_within(text);
  if (too_deep) *too_deep = deep;
  if (deep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace kb
