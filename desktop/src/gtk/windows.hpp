#pragma once
// The program's windows on GTK: the one of the configuration, and those the
// page opens itself with window.open (its floating HUD, its tools). Closing
// the primary window ends the run; the others never keep the program alive.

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
  // `finished` is called once, when the primary window closes (ok) or its
  // page can no longer run (the failure).
  Windows(const WebEngine& engine, std::function<void(Status)> finished);
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;
  // Destroys whatever windows remain.
  ~Windows();

  void open(const WindowSpec& wanted);

  // The primary window's web view, or null once it is gone.
  WebKitWebView* primary_view() const;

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
  std::function<void(Status)> finished_;
  std::vector<std::unique_ptr<Entry>> entries_;
  // Views handed to WebKit for a window.open, until they are ready to show.
  std::vector<std::unique_ptr<Pending>> pending_;
  // What the page said it was opening, oldest first, until WebKit asks for
  // the window.
  std::vector<Named> named_;
  SignalConnection naming_;
};

}  // namespace kavelo::desktop::gtk
