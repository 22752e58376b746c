#pragma once
// The program's windows on GTK: the one of the configuration, and those the
// page opens itself with window.open (its floating HUD, its tools). What
// closing the primary window does is the host's choice (hide it or end the
// run); the others never keep the program alive.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "gobject_ptr.hpp"
#include "kavelo/web/result.hpp"
#include "openings.hpp"
#include "web_engine.hpp"

namespace kavelo::desktop::gtk {

class Windows {
 public:
  struct Hooks {
    // Called once, when the primary window is gone (ok) or its page can no
    // longer run (the failure).
    std::function<void(Status)> finished;
    // The person asked the window manager to close the primary window; it
    // stays until the host decides.
    std::function<void()> close_requested;
    // The person activated a notification of the primary window's page.
    std::function<void()> notification_activated;
  };
  Windows(const WebEngine& engine, Hooks hooks);
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;
  // Destroys whatever windows remain.
  ~Windows();

  // `shown` false keeps a visible window unmapped: its page loads and runs
  // all the same.
  void open(const WindowSpec& wanted, bool shown = true);

  // The primary window's web view, or null once it is gone.
  WebKitWebView* primary_view() const;
  GtkWindow* primary_window() const;

  struct Entry;
  struct Pending;
  struct Named {
    std::string name;
    std::string uri;
  };

 private:
  void named(std::string name, std::string uri);
  std::string name_for(const std::string& uri);
  bool route_new_window(WebKitWebView* opener, WebKitNavigationPolicyDecision* decision);
  void forget(GtkWidget* window);
  WebKitWebView* popup_for(WebKitWebView* opener, WebKitNavigationAction* action);
  void show_popup(WebKitWebView* view);
  void watch(Entry& entry, WebKitWebView* view);

  const WebEngine& engine_;
  Hooks hooks_;
  std::vector<std::unique_ptr<Entry>> entries_;
  // Views handed to WebKit for a window.open, until they are ready to show.
  std::vector<std::unique_ptr<Pending>> pending_;
  // What the page said it was opening, oldest first, until WebKit asks for
  // the window.
  std::vector<Named> named_;
  SignalConnection naming_;
};

}  // namespace kavelo::desktop::gtk
