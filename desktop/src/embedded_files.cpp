/*
 * Finds the table row a request target names, by exact comparison over the whole table, and
 * expands its Brotli bytes on demand. Each call to decompressed does the work again; nothing is
 * cached.
 */
#include "embedded_files.hpp"

#include <brotli/decode.h>

#include "kavelo/web/request_path.hpp"

namespace kavelo::desktop {

std::optional<EmbeddedEntry> find_embedded(std::string_view target) {
  // The query is cut before decoding, so an escaped question mark, %3F, stays part of the path.
  const auto decoded = web::percent_decoded(web::without_query(target));
  if (!decoded) return std::nullopt;
  // The same rules as the development server, so a path that works there
  // works here, and "/" means the page.
  const auto relative = web::relative_file_for(*decoded);
  if (!relative) return std::nullopt;
  const std::string path = "/" + *relative;
  for (const auto& entry : embedded_entries()) {
    if (entry.path == path) return entry;
  }
  return std::nullopt;
}

Result<std::string> decompressed(const EmbeddedEntry& entry) {
  std::string out(entry.size, '\0');
  std::size_t out_size = out.size();
  const auto status = BrotliDecoderDecompress(
      entry.brotli.size(), reinterpret_cast<const std::uint8_t*>(entry.brotli.data()),
      &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  // out_size comes back as the length written; a shorter result would leave zero bytes at the end
  // of out.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) {
    return Failure{"fichier embarqué illisible : " + std::string(entry.path)};
  }
  return out;
}

}  // namespace kavelo::desktop
