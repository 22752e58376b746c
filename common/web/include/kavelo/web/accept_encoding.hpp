#pragma once

#include <string_view>

namespace kavelo::web {

// Whether a request's Accept-Encoding lets us answer with the Brotli bytes
// as they are stored: "br" (or "*") listed with a non-zero quality.
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace kavelo::web
