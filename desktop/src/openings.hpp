#pragma once
// Where a window the page asks for goes. The page opens three kinds of
// window: its floating HUD (through the picture-in-picture object the host
// supplies), a tool in a window of its own, and links meant for the person's
// browser. Deciding from the requested name and address alone keeps the rule
// the same on every platform, and testable without a display.

#include <string>
#include <string_view>

namespace kavelo::desktop {

// The window names the page gives: the HUD's carry a counter after the
// prefix, a tool's its link's id.
inline constexpr std::string_view kHudWindowPrefix = "__kavelo_hud__";
inline constexpr std::string_view kToolWindowPrefix = "kavelo_";

enum class Opening {
  Hud,      // a small window kept above the others, for the floating HUD
  Tool,     // a top-level KAVELO window named after the tool, reused by name
  Browser,  // handed to the person's default browser, never shown here
  Popup,    // any other window of the program's own origin
  Refused,  // nothing opens
};

// `name` is the target name given to window.open (empty or "_blank" for a
// new, unnamed context), `uri` the address to load there.
Opening opening_for(std::string_view name, std::string_view uri);

// "https", "http"… in lower case, or empty when the address has none.
std::string scheme_of(std::string_view uri);

// The host of an http(s) address, for a window's title until its page names
// it; empty when there is none.
std::string host_of_address(std::string_view uri);

const char* to_string(Opening opening);

}  // namespace kavelo::desktop
