/*
 * Lists the regular files under a folder as URL paths and writes such a list as JSON. served_paths
 * reports errors through a Failure rather than an exception from the directory walk, and
 * precache_json keeps the order it is given.
 */
#include "kavelo/web/served_files.hpp"

#include <algorithm>

namespace kavelo::web {
namespace fs = std::filesystem;

Result<std::vector<std::string>> served_paths(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Failure{"dossier de la page introuvable : " + root.string()};
  std::vector<std::string> paths;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with('.')) {
      // Without this the walk would still go down into a hidden folder and list its contents.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    const auto relative = it->path().lexically_relative(root).generic_string();
    std::string path = "/" + relative;
    // Only the file at the top is left out; "/app/precache.json" would be listed.
    if (path != kPrecachePath) paths.push_back(std::move(path));
  }
  // A failed step ends the loop, so this check keeps a partial list from passing as complete.
  if (ec) return Failure{"lecture impossible de " + root.string() + " : " + ec.message()};
  // Directory iteration has no specified order.
  std::ranges::sort(paths);
  return paths;
}

std::string precache_json(const std::vector<std::string>& paths) {
  std::string json = "[";
  for (const auto& path : paths) {
    // Only the opening bracket is there before the first entry, so that one gets no comma.
    if (json.size() > 1) json += ',';
    json += "\n  \"";
    for (const char c : path) {
      // Paths are plain file names; escape what JSON requires all the same.
      if (c == '"' || c == '\\') json += '\\';
      if (static_cast<unsigned char>(c) < 0x20) continue;
      json += c;
    }
    json += '"';
  }
  json += "\n]\n";
  return json;
}

}  // namespace kavelo::web
