#pragma once
// Looks files up in the embedded table the way the page asks for them.

#include <optional>
#include <string>
#include <string_view>

#include "embedded_table.hpp"
#include "kavelo/web/result.hpp"

namespace kavelo::desktop {

// The entry a request path names, or nothing. `target` may carry a query and
// percent escapes; "/" names "/index.html".
std::optional<EmbeddedEntry> find_embedded(std::string_view target);

// The entry's original bytes.
Result<std::string> decompressed(const EmbeddedEntry& entry);

}  // namespace kavelo::desktop
