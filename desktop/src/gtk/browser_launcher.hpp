#pragma once
// Hands a web address to the person's default browser. KAVELO_URI_LAUNCHER,
// when set, names a program run instead with the address as its only
// argument: the tests put a recording stand-in there.

#include <gtk/gtk.h>

#include <string>

namespace kavelo::desktop::gtk {

// Only http and https addresses are ever handed over; anything else is
// refused here, whatever the caller decided.
bool open_in_browser(GtkWindow* parent, const std::string& uri);

}  // namespace kavelo::desktop::gtk
