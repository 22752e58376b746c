#pragma once
// The rules that decide which file a request may reach. The development
// server and the desktop host share them, so a path refused by one is refused
// by the other.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::web {

// The part of a request target before any query or fragment.
std::string_view without_query(std::string_view target);

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a
// NUL byte.
std::optional<std::string> percent_decoded(std::string_view text);

// Maps an already decoded URL path to the file it names, relative to the
// served folder: "/" and any path ending in "/" name that folder's
// index.html. Nothing for whatever could step outside the folder or is not a
// plain relative name: no leading "/", empty, "." or ".." segments,
// backslashes, control characters.
std::optional<std::string> relative_file_for(std::string_view url_path);

// Whether `candidate` lies inside `root`, both already made canonical (links
// resolved), compared component by component so that "/srv/a" does not
// contain "/srv/ab".
bool lies_within(const std::filesystem::path& root,
                 const std::filesystem::path& candidate);

}  // namespace kavelo::web
