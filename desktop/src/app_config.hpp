#pragma once
// What the program is, fixed at build: its metadata, its two windows, and
// the script that marks its pages as running inside it. Nothing here depends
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

struct AppConfig {
  Metadata metadata;
  std::vector<WindowSpec> windows;
  std::string bridge_script;
};

// The program's configuration for the named platform ("linux", "windows"…),
// which the page can read from the bridge object.
AppConfig application_config(std::string_view platform);

// Run in every page of the program's windows before the page's own scripts:
// the page's download gate stays closed only when these objects exist.
std::string bridge_script(const Metadata& metadata, std::string_view platform);

}  // namespace kavelo::desktop
