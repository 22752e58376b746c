#pragma once
// Finds and reads the file a request names under the served folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::serve {

struct ServedFile {
  std::string body;
  std::string_view media_type;
};

// Nothing when the path is refused, names no regular file, or leads outside
// `root` through a symbolic link. `root` must already be canonical.
std::optional<ServedFile> read_served_file(const std::filesystem::path& root,
                                           std::string_view url_path);

}  // namespace kavelo::serve
