#pragma once
// The served text files, compressed once per content. cpp-httplib would
// otherwise compress every answer again at Brotli's highest quality, which
// costs more than a hundred milliseconds for the larger modules and made each
// page load wait on it.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kavelo::serve {

class BrotliCache {
 public:
  // The Brotli bytes of `body`, served under `key`; made again only when the
  // body under that key changed. Null when the encoder fails.
  std::shared_ptr<const std::string> compressed(const std::string& key, const std::string& body);

  // Text worth compressing: scripts, styles, pages, JSON, SVG.
  static bool worth_it(std::string_view media_type, std::size_t size);

 private:
  struct Entry {
    std::string body;
    std::shared_ptr<const std::string> brotli;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace kavelo::serve
