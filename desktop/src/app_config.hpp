#pragma once
// What the program is, fixed at build: its metadata, its window, and the
// scripts that mark its pages as running inside it and supply what the web
// view lacks. Nothing here depends
// on a platform; platform.hpp turns it into real windows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo::desktop {

struct Metadata {
  std::string_view product = "KAVELO";
  std::string_view version = KAVELO_VERSION;
  std::string_view identifier = "com.quillane.kavelo";
  std::string_view description = "KAVELO · tableau de bord personnel";
  std::string_view window_icon = "/icons/icon-256.png";  // from the embedded table
};

struct Size {
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

enum class FrameTheme { Dark, System };

struct WindowSpec {
  std::string_view label;
  std::string_view path;  // under the origin
  std::string_view title;
  std::optional<Point> position;  // nothing: centred on the screen
  Size size;
  std::optional<Size> minimum;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool in_taskbar = true;
  FrameTheme theme = FrameTheme::System;
  // Closing it ends the program; the others never keep it alive.
  bool primary = false;
};

// The script message channel on which the page names the windows it opens.
inline constexpr std::string_view kWindowChannel = "kaveloFenetre";
// The channel, with a reply, on which the page reads and changes the
// program's own settings (host_settings.hpp) through the bridge object.
inline constexpr std::string_view kSettingsChannel = "kaveloReglages";

struct AppConfig {
  Metadata metadata;
  std::vector<WindowSpec> windows;
  // Drawn afresh at each start, and known only to the bridge script: what
  // reaches kSettingsChannel without it comes from no page of the program.
  std::string bridge_token;
  std::string bridge_script;
  std::string window_names_script;
  std::string picture_in_picture_script;
};

// The program's configuration for the named platform ("linux", "windows"…),
// which the page can read from the bridge object.
AppConfig application_config(std::string_view platform);

// Run in every page of the program's windows before the page's own scripts:
// the page's download gate stays closed only when these objects exist.
// Where the host answers on kSettingsChannel, the bridge object carries
// `reglages`: `lire()` and `ecrire(changes)`, each a promise of the settings
// `{ garderEnArrierePlan, lancerALOuverture }` as the host then holds them.
std::string bridge_script(const Metadata& metadata, std::string_view platform, std::string_view token);

// 32 hexadecimal digits from the system's random source.
std::string new_bridge_token();

// Run in the same pages, before their scripts: window.open tells the host
// the name of each window the page opens (`channel`, a script message
// handler), which the web view does not hand over by itself. The name is
// what tells a tool's window from a link for the person's browser.
std::string window_names_script(std::string_view channel);

// Run in the same pages, before their scripts: where the web view lacks
// Document Picture-in-Picture, a `documentPictureInPicture` object with the
// standard interface, whose windows the host makes small windows kept above
// the others (openings.hpp), so the page's HUD code is the same everywhere.
// The script is src/picture_in_picture.js, carried byte for byte.
std::string picture_in_picture_script();

}  // namespace kavelo::desktop
