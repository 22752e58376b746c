#pragma once
// The one list of the files the page is made of: whatever is in the
// publication folder. The desktop program embeds them, the development
// server and the published site serve them, and the service worker stores
// them for offline use from the list at kPrecachePath, which each of those
// three writes from the folder itself: a file added to the folder is
// everywhere at once, and none can be forgotten in one place.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kavelo/web/result.hpp"

namespace kavelo::web {

// Served beside the files, never a file of the folder itself.
inline constexpr std::string_view kPrecachePath = "/precache.json";

// The URL path of every regular file under `root` ("/app/main.js"), sorted;
// hidden files and folders (".git", ".DS_Store") are not part of the page.
Result<std::vector<std::string>> served_paths(const std::filesystem::path& root);

// The list as the service worker reads it: a JSON array of URL paths.
std::string precache_json(const std::vector<std::string>& paths);

}  // namespace kavelo::web
