/*
 * Builds the configuration: one main window, a fresh token, and the scripts to run in the pages.
 * Two of the scripts are assembled by pasting values between single quotes in JavaScript text, as
 * they are. The platform, version, channel names and token must therefore hold no quote, backslash
 * or line break.
 */
#include "app_config.hpp"

#include <cstdint>
#include <random>

#include "openings.hpp"
#include "picture_in_picture_script.hpp"

namespace kavelo::desktop {

namespace {

// The script names the HUD's windows with the prefix the host looks for; it
// is written there as a quoted literal, which must be this one.
constexpr bool names_hud_windows(std::string_view script) {
  // Looks at each occurrence until one stands alone between single quotes. The prefix inside a
  // longer literal, or between double quotes, does not count. Being constexpr, it lets the
  // assertion below stop the build.
  for (auto at = script.find(kHudWindowPrefix); at != std::string_view::npos;
       at = script.find(kHudWindowPrefix, at + 1)) {
    const auto after = at + kHudWindowPrefix.size();
    if (at > 0 && script[at - 1] == '\'' && after < script.size() && script[after] == '\'') return true;
  }
  return false;
}
static_assert(names_hud_windows(generated::kPictureInPictureScript),
              "picture_in_picture.js must name its windows with kHudWindowPrefix (openings.hpp)");

}  // namespace

std::string bridge_script(const Metadata& metadata, std::string_view platform, std::string_view token) {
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
      "  const canal = window.webkit?.messageHandlers?.['";
  script += kSettingsChannel;
  script +=
      "'];\n"
      "  const jeton = '";
  // jeton is local to the enclosing function and is put on neither marked object; lire and ecrire
  // close over it and add it to each message. Without a handler for the channel, reglages is
  // undefined and the bridge is an empty object.
  script += token;
  script +=
      "';\n"
      "  const reglages = canal && Object.freeze({\n"
      "    lire: () => canal.postMessage({ jeton }),\n"
      "    ecrire: (changements) => canal.postMessage({ jeton, ecrire: { ...changements } }),\n"
      "  });\n"
      "  mark('__KAVELO_PONT__', reglages ? { reglages } : {});\n"
      "})();\n";
  return script;
}

std::string new_bridge_token() {
  std::random_device source;
  std::string token;
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    const auto word = static_cast<std::uint32_t>(source());
    // Eight digits a word, highest first, zeros included: 0x2f gives "0000002f". Four words thus
    // give 32 digits whatever is drawn.
    for (int shift = 28; shift >= 0; shift -= 4) token += kDigits[(word >> shift) & 0xF];
  }
  return token;
}

// The wrapper posts the name and address before it calls the real window.open, so the message
// leaves ahead of the opening. The address is resolved against the document's base, or sent as
// written when it does not parse, and a missing or empty target is reported as _blank. The real
// call still gets the page's own values, and a failed post does not stop it. Without the handler,
// window.open is left untouched.
std::string window_names_script(std::string_view channel) {
  std::string script = R"js((() => {
  const channel = window.webkit?.messageHandlers?.[')js";
  script += channel;
  script += R"js('];
  if (!channel) return;
  const open = window.open;
  const opener = {
    open(url = '', target = '_blank', features = '') {
      let address = '';
      try {
        address = url === '' || url === undefined || url === null ? '' : new URL(String(url), document.baseURI).href;
      } catch {
        address = String(url);
      }
      const name = target === undefined || target === null || target === '' ? '_blank' : String(target);
      try {
        channel.postMessage({ name, url: address });
      } catch {
        // the host then treats the window as unnamed
      }
      return open.call(this, url, target, features);
    },
  };
  Object.defineProperty(window, 'open', { value: opener.open, writable: true, configurable: true, enumerable: true });
})();
)js";
  return script;
}

std::string picture_in_picture_script() {
  return std::string(generated::kPictureInPictureScript);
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
  };
  // Drawn before the script is built: bridge_script copies the token into its text, and both must
  // hold the same value.
  config.bridge_token = new_bridge_token();
  config.bridge_script = bridge_script(config.metadata, platform, config.bridge_token);
  config.window_names_script = window_names_script(kWindowChannel);
  config.picture_in_picture_script = picture_in_picture_script();
  return config;
}

}  // namespace kavelo::desktop
