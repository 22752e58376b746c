#pragma once
// The table that the build generates from the publication folder (see
// gen/): each file's URL path, media type, and bytes compressed with Brotli.

#include <cstddef>
#include <span>
#include <string_view>

namespace kavelo::desktop {

struct EmbeddedEntry {
  std::string_view path;
  std::string_view media_type;
  std::string_view brotli;  // compressed bytes
  std::size_t size;         // once decompressed
};

std::span<const EmbeddedEntry> embedded_entries();

}  // namespace kavelo::desktop
