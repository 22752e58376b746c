/*
 * Keeps one compressed copy per key beside the body it came from, and reuses it while the body
 * asked for is identical; the lock covers the map, not the compression.
 */
#include "brotli_cache.hpp"

#include <brotli/encode.h>

namespace kavelo::serve {

bool BrotliCache::worth_it(std::string_view media_type, std::size_t size) {
  if (size < 256) return false;
  return media_type.starts_with("text/") || media_type.find("javascript") != std::string_view::npos ||
         media_type.find("json") != std::string_view::npos || media_type.find("svg") != std::string_view::npos;
}

std::shared_ptr<const std::string> BrotliCache::compressed(const std::string& key, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end() && found->second.body == body) return found->second.brotli;
  }
  // Runs without the lock, so a slow body does not hold up other requests; two threads that miss
  // together both compress, and the later one's entry stays.
  std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                             reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return nullptr;
  }
  out.resize(size);
  auto brotli = std::make_shared<const std::string>(std::move(out));
  std::lock_guard lock(mutex_);
  // Replaces the entry of an older body; a response still sending the former bytes keeps them
  // alive through its own shared_ptr.
  entries_[key] = Entry{body, brotli};
  return brotli;
}

}  // namespace kavelo::serve
