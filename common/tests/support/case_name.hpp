#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kavelo::testing {

// A readable test-case name from any text: letters and digits kept, the
// rest as underscores, so that ctest lists "/app/main.js" as "_app_main_js".
inline std::string case_name(std::string_view text, std::size_t index) {
  std::string name;
  for (unsigned char c : text) name.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
  if (name.empty()) name = "empty";
  return std::to_string(index) + "_" + name;
}

}  // namespace kavelo::testing
