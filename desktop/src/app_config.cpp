#include "app_config.hpp"

namespace kavelo::desktop {

std::string bridge_script(const Metadata& metadata, std::string_view platform) {
  // Frozen and not writable: a page script cannot remove the marks the gate
  // relies on, nor pretend to another version.
  std::string script =
      "(() => {\n"
      "  const mark = (name, value) => Object.defineProperty(window, name, {\n"
      "    value: Object.freeze(value), enumerable: false, writable: false, configurable: false });\n"
      "  mark('__KAVELO_HOTE__', { plateforme: '";
  script += platform;
  script += "', version: '";
  script += metadata.version;
  script +=
      "' });\n"
      "  mark('__KAVELO_PONT__', {});\n"
      "})();\n";
  return script;
}

AppConfig application_config(std::string_view platform) {
  AppConfig config;
  config.windows = {
      WindowSpec{
          .label = "main",
          .path = "index.html",
          .title = "KAVELO",
          .position = std::nullopt,
          .size = {1440, 900},
          .minimum = Size{900, 600},
          .theme = FrameTheme::Dark,
          .primary = true,
      },
      // A second, hidden instance of the page, as the page's design expects;
      // nothing ever shows it.
      WindowSpec{
          .label = "hud",
          .path = "index.html?v=hud",
          .title = "KAVELO · HUD",
          .position = Point{1060, 16},
          .size = {340, 120},
          .visible = false,
          .focused = false,
          .resizable = false,
          .decorated = false,
          .transparent = true,
          .shadow = false,
          .always_on_top = true,
          .in_taskbar = false,
      },
  };
  config.bridge_script = bridge_script(config.metadata, platform);
  return config;
}

}  // namespace kavelo::desktop
