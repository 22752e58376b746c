/*
 * Picks a Content-Type by looking up a file's extension in a fixed table. lowered_extension takes
 * the last extension of the last path component in lower case, and media_type_for compares it with
 * the table entries in turn. The file itself is never opened.
 */
#include "kavelo/web/media_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace kavelo::web {
namespace detail {

// Scripts are text/javascript (not application/javascript): that is the type
// browsers require for module scripts and service workers to run.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"webmanifest", "application/manifest+json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"icns", "image/icns"},
    {"webp", "image/webp"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"avif", "image/avif"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"exe", "application/vnd.microsoft.portable-executable"},
    {"dmg", "application/x-apple-diskimage"},
}};

// "app/main.min.JS" gives "js". Cutting at the last slash first keeps a dot in a folder name from
// being taken for an extension, as in "a.b/readme".
std::string lowered_extension(std::string_view file_path) {
  const auto slash = file_path.find_last_of('/');
  const auto name =
      slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot belongs to the name, so ".png" has no extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return ext;
}

}  // namespace detail

std::string_view media_type_for(std::string_view file_path) {
  const auto ext = detail::lowered_extension(file_path);
  for (const auto& [known, type] : detail::kTypes) {
    // The view points at a string literal, so it stays valid for the whole run, unlike ext.
    if (known == ext) return type;
  }
  // Also reached for an empty extension, since the table has no empty key.
  return "application/octet-stream";
}

}  // namespace kavelo::web
