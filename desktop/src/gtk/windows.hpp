#pragma once
// The program's windows on GTK: those of the configuration, and those the
// page opens itself with window.open. Closing the primary window ends the
// run; the others, hidden or not, never keep the program alive.

#include <functional>
#include <memory>
#include <vector>

#include "app_config.hpp"
#include "kavelo/web/result.hpp"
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

  struct Entry;

 private:
  void forget(GtkWidget* window);
  WebKitWebView* popup_for(WebKitWebView* opener);
  void show_popup(WebKitWebView* view);
  void watch(Entry& entry, WebKitWebView* view);

  const WebEngine& engine_;
  std::function<void(Status)> finished_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace kavelo::desktop::gtk
