#pragma once
// What every web view of the program shares: one storage (the person's data
// folder), the proxy that serves the origin, the bridge script, and the
// permissions granted to the page.

#include <webkit2/webkit2.h>

#include <memory>

#include "app_config.hpp"
#include "gobject_ptr.hpp"
#include "kavelo/web/result.hpp"

namespace kavelo::desktop::gtk {

class WebEngine {
 public:
  static Result<std::unique_ptr<WebEngine>> create(const AppConfig& config, int proxy_port);

  // What WebKit reads from the process's environment, settled before any
  // thread of the program starts (setenv is not safe beside other threads).
  static void prepare_process();

  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // A new web view on the shared context; floating, like any new widget.
  WebKitWebView* new_view() const;

  // Whether the program runs with no window of its own shown: what only a
  // shown page needs is let go, and taken back when it shows again.
  void set_resting(bool resting) const;

  // The window of `view` is hidden and its page laid out for the next show:
  // the page's web process (web_extension.cpp) and this one give back the
  // memory that only a shown page needs at hand. The page stays live.
  static void rest(WebKitWebView* view);

  // The start of `view`'s page is over: its web process and this one give
  // back the GL stack's code they loaded and never run. The page keeps all
  // it has at hand.
  static void release_unused_code(WebKitWebView* view);

  // Where the page's scripts post what they tell the host (the name of each
  // window it opens, on kWindowChannel; its questions about the host's
  // settings, on kSettingsChannel).
  WebKitUserContentManager* content() const { return content_.get(); }

 private:
  WebEngine() = default;
  GObjectPtr<WebKitWebsiteDataManager> data_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitSettings> settings_;
};

}  // namespace kavelo::desktop::gtk
