#pragma once

#include <string_view>

namespace kavelo::web {

// The Content-Type to send for a file, chosen from its extension alone
// (case does not matter); unknown extensions are sent as opaque bytes.
std::string_view media_type_for(std::string_view file_path);

}  // namespace kavelo::web
