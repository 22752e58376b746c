// JSON from outside, read with its depth bounded first. nlohmann's parser
// builds a value without recursion, but copying one, writing it out or
// comparing it recurses once per level: a body of 70 000 nested brackets
// would overflow a thread's stack there.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace kb {

// Far above what the page writes (a record nests about a dozen levels),
// below PostgreSQL's own limit, and a small part of any thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 1000;

// Whether arrays and objects nest no deeper than `limit`: one pass over the
// text that builds nothing (strings and their escapes skipped).
bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The value, or a discarded one when the text is not JSON or nests too deep
// (`too_deep`, when given, tells which).
nlohmann::json parse_json(std::string_view text, bool* too_deep = nullptr);

}  // namespace kb
