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

struct AppConfig {
  Metadata metadata;
  std::vector<WindowSpec> windows;
  std::string bridge_script;
  std::string window_names_script;
  std::string picture_in_picture_script;
};

// The program's configuration for the named platform ("linux", "windows"…),
// which the page can read from the bridge object.
AppConfig application_config(std::string_view platform);

// Run in every page of the program's windows before the page's own scripts:
// the page's download gate stays closed only when these objects exist.
std::string bridge_script(const Metadata& metadata, std::string_view platform);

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
