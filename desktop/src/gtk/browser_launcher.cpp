/*
 * Starts the program named by the environment, or else GTK's handler for the address, and reports
 * a failed start on the error output. True means only that the start succeeded, not that a page
 * was shown.
 */
#include "browser_launcher.hpp"

#include <cstdlib>
#include <iostream>

#include "gobject_ptr.hpp"
#include "openings.hpp"

namespace kavelo::desktop::gtk {

bool open_in_browser(GtkWindow* parent, const std::string& uri) {
  const auto scheme = scheme_of(uri);
  if (scheme != "http" && scheme != "https") return false;
  ErrorSlot error;
  bool launched = false;
  if (const char* launcher = std::getenv("KAVELO_URI_LAUNCHER"); launcher && *launcher) {
    // An argument vector, never a command line: the address cannot become
    // part of a command.
    char* argv[] = {const_cast<char*>(launcher), const_cast<char*>(uri.c_str()), nullptr};
    // Returns without waiting for the program, which is looked up in PATH when its name has no
    // slash.
    launched = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                             error.out());
  } else {
    launched = gtk_show_uri_on_window(parent, uri.c_str(), GDK_CURRENT_TIME, error.out());
  }
  if (!launched) std::cerr << "KAVELO : navigateur introuvable pour " << uri << " : " << error.message() << '\n';
  return launched;
}

}  // namespace kavelo::desktop::gtk
