/*
 * Turns the program's two flags into a small key=value file and back, and builds the desktop entry
 * that starts the program with the session. Loading passes the file's text through parse_settings,
 * which starts from the defaults; saving passes settings_text's output to write_whole. The
 * autostart entry ends in the same write_whole, so both files are replaced by a rename. No state
 * is kept between calls.
 */
#include "host_settings.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace kavelo::desktop {

namespace {

constexpr std::string_view kGroup = "[Bureau]";
constexpr std::string_view kKeepKey = "garder-en-arriere-plan";
constexpr std::string_view kLoginKey = "lancer-a-l-ouverture-de-session";

// The result is a view into the caller's text, so it lives no longer than that text. Stripping
// "\r" lets a file with CRLF line ends parse the same.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Only the exact words count: "True" or "1" leaves the flag as it was, which is how a default
// survives a bad value.
void read_flag(std::string_view value, bool& flag) {
  if (value == "true") flag = true;
  if (value == "false") flag = false;
}

Status write_whole(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Failure{"dossier impossible à créer : " + file.parent_path().string()};
  auto beside = file;
  // Appends to the file name, giving "desktop.ini.tmp" in the same directory, so the rename stays
  // within one directory.
  beside += ".tmp";
  {
    std::ofstream out(beside, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered text may fail only when it reaches the file, so it is flushed before the stream is
    // tested. The block then closes the file ahead of the rename.
    out.flush();
    if (!out) return Failure{"fichier impossible à écrire : " + beside.string()};
  }
  std::filesystem::rename(beside, file, ec);
  if (ec) {
    std::filesystem::remove(beside, ec);
    return Failure{"fichier impossible à écrire : " + file.string()};
  }
  return ok();
}

}  // namespace

std::string settings_text(const HostSettings& settings) {
  std::string text = "# KAVELO, programme de bureau : ses propres réglages (la page garde les siens).\n";
  text += kGroup;
  text += '\n';
  const auto flag = [&text](std::string_view key, bool value) {
    text += key;
    text += value ? "=true\n" : "=false\n";
  };
  flag(kKeepKey, settings.keep_in_background);
  flag(kLoginKey, settings.start_at_login);
  return text;
}

// Group headers are skipped for want of an "=", and unknown keys are ignored. If a key is
// repeated, its last readable value wins. For example, "garder-en-arriere-plan = false\r" gives a
// trimmed key and "false".
HostSettings parse_settings(std::string_view text) {
  HostSettings settings;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trimmed(text.substr(0, end));
    // The last line may lack a newline; emptying the view then ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    const auto key = trimmed(line.substr(0, equals));
    const auto value = trimmed(line.substr(equals + 1));
    if (key == kKeepKey) read_flag(value, settings.keep_in_background);
    if (key == kLoginKey) read_flag(value, settings.start_at_login);
  }
  return settings;
}

std::filesystem::path settings_path(const std::filesystem::path& config_home, const Metadata& metadata) {
  return config_home / std::string(metadata.identifier) / "desktop.ini";
}

HostSettings load_settings(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_settings(text.str());
}

Status save_settings(const std::filesystem::path& file, const HostSettings& settings) {
  return write_whole(file, settings_text(settings));
}

// Two layers, applied in this order: quoting for the Exec line, then escaping for the key file.
// The path /a b$ becomes "/a b\$" with its quotes, then "/a b\\$"; a path with 50% in it carries
// 50%%.
std::string exec_argument(std::string_view argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (argument.find_first_of(kReserved) == std::string_view::npos) {
    quoted = argument;
  } else {
    quoted = '"';
    for (const char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // The key file reads a backslash as an escape of its own, and the Exec
  // line reads "%" as a field code.
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

Result<std::string> autostart_entry(const Metadata& metadata, const std::filesystem::path& program) {
  const std::string path = program.string();
  // A line break would end the Exec line early and let the rest of the path be read as further
  // lines of the entry.
  if (!program.is_absolute() || path.find_first_of("\n\r") != std::string::npos) {
    return Failure{"chemin du programme inutilisable pour le démarrage de session : " + path};
  }
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.4\nName=";
  entry += metadata.product;
  entry += "\nComment=";
  entry += metadata.description;
  // The option is added after the path is quoted, so it stays a separate argument.
  entry += "\nExec=" + exec_argument(path) + " --background\nIcon=";
  entry += metadata.identifier;
  entry += "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  return entry;
}

std::filesystem::path autostart_path(const std::filesystem::path& config_home, const Metadata& metadata) {
  return config_home / "autostart" / (std::string(metadata.identifier) + ".desktop");
}

// A null `entry` means removal. std::filesystem::remove reports a missing file by returning false
// without setting `ec`, so that case ends in ok().
Status write_autostart(const std::filesystem::path& file, const std::string* entry) {
  if (entry) return write_whole(file, *entry);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec) return Failure{"entrée de démarrage impossible à retirer : " + file.string()};
  return ok();
}

}  // namespace kavelo::desktop
