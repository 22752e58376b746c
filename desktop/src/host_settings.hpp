#pragma once
// What the desktop program keeps for itself, apart from the page's record:
// whether closing the window leaves it running, and whether it starts with
// the person's session. The host needs the first before any page has
// answered, so it lives in a small file of the program's own, not in the
// page's storage.

#include <filesystem>
#include <string>
#include <string_view>

#include "app_config.hpp"
#include "kavelo/web/result.hpp"

namespace kavelo::desktop {

struct HostSettings {
  bool keep_in_background = true;  // "Garder KAVELO en arrière-plan"
  bool start_at_login = false;     // "Lancer KAVELO à l'ouverture de session"
};

// The file's text, and back. A value that cannot be read keeps its default:
// a damaged file never stops the program, and the next change rewrites it.
std::string settings_text(const HostSettings& settings);
HostSettings parse_settings(std::string_view text);

// $XDG_CONFIG_HOME/<identifier>/desktop.ini
std::filesystem::path settings_path(const std::filesystem::path& config_home, const Metadata& metadata);

// Missing or unreadable: the defaults.
HostSettings load_settings(const std::filesystem::path& file);
// Whole or not at all (written beside, then renamed).
Status save_settings(const std::filesystem::path& file, const HostSettings& settings);

// The XDG autostart entry that starts the program hidden at login, for the
// executable at `program` (absolute). Refused for a path an Exec line cannot
// carry.
Result<std::string> autostart_entry(const Metadata& metadata, const std::filesystem::path& program);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop
std::filesystem::path autostart_path(const std::filesystem::path& config_home, const Metadata& metadata);

// Writes the entry (when `entry` is given) or removes it; removing one that
// is not there is no failure.
Status write_autostart(const std::filesystem::path& file, const std::string* entry);

// Quoted as the freedesktop launcher format wants an Exec argument, then
// escaped as a key file's string value.
std::string exec_argument(std::string_view argument);

}  // namespace kavelo::desktop
