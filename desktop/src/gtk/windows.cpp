#include "windows.hpp"

#include <algorithm>
#include <string>

#include "browser_launcher.hpp"
#include "origin.hpp"
#include "startup_trace.hpp"

namespace kavelo::desktop::gtk {

struct Windows::Entry {
  GObjectPtr<GtkWidget> window;
  WebKitWebView* view = nullptr;  // owned by the window
  std::vector<SignalConnection> signals;
  bool primary = false;
};

struct Windows::Pending {
  WebKitWebView* view = nullptr;
  Opening kind = Opening::Popup;
  std::string title;  // until the page names the window
  SignalConnection ready;
};

namespace detail {

constexpr int kPopupWidth = 1024;
constexpr int kPopupHeight = 768;
constexpr int kHudWidth = 340;
constexpr int kHudHeight = 120;
constexpr std::string_view kHudTitle = "KAVELO · HUD";

gboolean allow_notifications(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;  // everything else keeps WebKit's answer: refused
}

void make_transparent(GtkWidget* window, WebKitWebView* view) {
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, rgba);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

void apply(const WindowSpec& wanted, GtkWindow* window, WebKitWebView* view) {
  gtk_window_set_title(window, std::string(wanted.title).c_str());
  gtk_window_set_role(window, std::string(wanted.label).c_str());
  if (wanted.resizable) {
    gtk_window_set_default_size(window, wanted.size.width, wanted.size.height);
  } else {
    // A window that cannot be resized takes its content's requested size.
    gtk_widget_set_size_request(GTK_WIDGET(view), wanted.size.width, wanted.size.height);
  }
  gtk_window_set_resizable(window, wanted.resizable);
  if (wanted.minimum) {
    GdkGeometry hints{};
    hints.min_width = wanted.minimum->width;
    hints.min_height = wanted.minimum->height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (wanted.position) {
    gtk_window_move(window, wanted.position->x, wanted.position->y);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(window, wanted.decorated);
  gtk_window_set_keep_above(window, wanted.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, !wanted.in_taskbar);
  gtk_window_set_skip_pager_hint(window, !wanted.in_taskbar);
  gtk_window_set_focus_on_map(window, wanted.focused);
  if (wanted.transparent) make_transparent(GTK_WIDGET(window), view);
  if (wanted.theme == FrameTheme::Dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
}

// The floating HUD: a utility window above the others, out of the task bar
// and the pager, that the window manager offers to move, resize and close
// but not to minimise (a HUD that can vanish into the task bar it is not
// in would be lost).
void make_hud(GtkWindow* window) {
  gtk_window_set_title(window, std::string(kHudTitle).c_str());
  gtk_window_set_role(window, "hud");
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     gdk_window_set_functions(gtk_widget_get_window(widget),
                                              static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE |
                                                                         GDK_FUNC_CLOSE));
                   }),
                   nullptr);
}

}  // namespace detail

Windows::Windows(const WebEngine& engine, Hooks hooks) : engine_(engine), hooks_(std::move(hooks)) {
  const std::string signal = "script-message-received::" + std::string(kWindowChannel);
  naming_ = SignalConnection(
      engine_.content(), signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_object(value)) return;
        const auto text = [value](const char* property) {
          GObjectPtr<JSCValue> field = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, property));
          if (!field || !jsc_value_is_string(field.get())) return std::string();
          GCharPtr chars(jsc_value_to_string(field.get()));
          return std::string(chars ? chars.get() : "");
        };
        static_cast<Windows*>(self)->named(text("name"), text("url"));
      }),
      this);
}

void Windows::named(std::string name, std::string uri) {
  // A page that names windows WebKit never asks for (a refused open) must
  // not make this grow without end.
  constexpr std::size_t kRemembered = 16;
  if (named_.size() == kRemembered) named_.erase(named_.begin());
  named_.push_back({std::move(name), std::move(uri)});
}

std::string Windows::name_for(const std::string& uri) {
  const auto found = std::ranges::find_if(named_, [&uri](const Named& n) { return n.uri == uri; });
  if (found == named_.end()) return {};
  auto name = std::move(found->name);
  named_.erase(found);
  return name;
}

// Links with a target (an anchor's target=_blank) come here before WebKit
// creates anything: those for the person's browser go there at once.
bool Windows::route_new_window(WebKitWebView* opener, WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* frame = webkit_navigation_action_get_frame_name(action);
  const std::string address = uri ? uri : "";
  const std::string name = frame ? frame : "";
  switch (opening_for(name, address)) {
    case Opening::Browser:
      open_in_browser(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(opener))), address);
      [[fallthrough]];
    case Opening::Refused:
      webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
      return true;
    default:
      named(name, address);
      return false;
  }
}

Windows::~Windows() {
  // Handlers first: destroying the primary window must not report an end
  // that has already been reported.
  pending_.clear();
  auto entries = std::move(entries_);
  for (auto& entry : entries) entry->signals.clear();
  for (auto& entry : entries) gtk_widget_destroy(entry->window.get());
}

WebKitWebView* Windows::primary_view() const {
  const auto found = std::ranges::find_if(entries_, [](const auto& entry) { return entry->primary; });
  return found == entries_.end() ? nullptr : (*found)->view;
}

GtkWindow* Windows::primary_window() const {
  const auto found = std::ranges::find_if(entries_, [](const auto& entry) { return entry->primary; });
  return found == entries_.end() ? nullptr : GTK_WINDOW((*found)->window.get());
}

void Windows::watch(Entry& entry, WebKitWebView* view) {
  entry.view = view;
  entry.signals.emplace_back(view, "permission-request", G_CALLBACK(detail::allow_notifications), nullptr);
  entry.signals.emplace_back(
      view, "create",
      G_CALLBACK(+[](WebKitWebView* opener, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
        auto* view = static_cast<Windows*>(self)->popup_for(opener, action);
        return view ? GTK_WIDGET(view) : nullptr;
      }),
      this);
  entry.signals.emplace_back(
      entry.window.get(), "destroy",
      G_CALLBACK(+[](GtkWidget* window, gpointer self) { static_cast<Windows*>(self)->forget(window); }),
      this);
  entry.signals.emplace_back(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView* opener, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer self) -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
        return static_cast<Windows*>(self)->route_new_window(opener, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      }),
      this);
  if (entry.primary) {
    entry.signals.emplace_back(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
          if (event == WEBKIT_LOAD_COMMITTED) startup_step("committed");
          if (event == WEBKIT_LOAD_FINISHED) startup_step("loaded");
        }),
        nullptr);
    entry.signals.emplace_back(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
          auto* windows = static_cast<Windows*>(self);
          windows->hooks_.finished(Failure{reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                               ? "le moteur web a dépassé sa mémoire"
                                               : "le moteur web s'est arrêté"});
        }),
        this);
    entry.signals.emplace_back(
        entry.window.get(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
          static_cast<Windows*>(self)->hooks_.close_requested();
          return TRUE;
        }),
        this);
    // WebKit shows the notification itself (the desktop's notification
    // service); the person's click on it comes back here. Connected on each
    // notification, which goes when it closes.
    entry.signals.emplace_back(
        view, "show-notification", G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification, gpointer self) {
          g_signal_connect(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer windows) {
                             static_cast<Windows*>(windows)->hooks_.notification_activated();
                           }),
                           self);
          return FALSE;
        }),
        this);
  }
}

void Windows::open(const WindowSpec& wanted, bool shown) {
  auto entry = std::make_unique<Entry>();
  entry->primary = wanted.primary;
  entry->window = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  WebKitWebView* view = engine_.new_view();
  gtk_container_add(GTK_CONTAINER(entry->window.get()), GTK_WIDGET(view));
  detail::apply(wanted, GTK_WINDOW(entry->window.get()), view);
  watch(*entry, view);

  webkit_web_view_load_uri(view, (std::string(kOriginUrl) + std::string(wanted.path)).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (wanted.visible && shown) {
    gtk_widget_show(entry->window.get());
    if (wanted.focused) gtk_window_present(GTK_WINDOW(entry->window.get()));
  }
  entries_.push_back(std::move(entry));
}

void Windows::forget(GtkWidget* window) {
  const auto found = std::ranges::find_if(
      entries_, [window](const auto& entry) { return entry->window.get() == window; });
  if (found == entries_.end()) return;
  const bool primary = (*found)->primary;
  // The entry holds the handler that is running now; keep it alive until
  // this emission is over.
  auto gone = std::move(*found);
  entries_.erase(found);
  gone->signals.clear();
  if (primary) hooks_.finished(ok());
}

WebKitWebView* Windows::popup_for(WebKitWebView* opener, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri ? uri : "";
  const auto kind = opening_for(name_for(address), address);
  if (kind == Opening::Browser) {
    open_in_browser(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(opener))), address);
    return nullptr;
  }
  if (kind == Opening::Refused) return nullptr;

  // Related to its opener, so window.opener, the session and the window's
  // name are shared: a second window.open with a tool's name finds this one.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  auto pending = std::make_unique<Pending>();
  pending->view = view;
  pending->kind = kind;
  pending->title = kind == Opening::Tool ? host_of_address(address) : "KAVELO";
  pending->ready = SignalConnection(view, "ready-to-show",
                                    G_CALLBACK(+[](WebKitWebView* shown, gpointer self) {
                                      static_cast<Windows*>(self)->show_popup(shown);
                                    }),
                                    this);
  pending_.push_back(std::move(pending));
  return view;
}

void Windows::show_popup(WebKitWebView* view) {
  const auto found = std::ranges::find_if(pending_, [view](const auto& p) { return p->view == view; });
  if (found == pending_.end()) return;
  // ready-to-show fires once per view: its handler goes (GLib keeps the
  // running one alive until it returns).
  const Opening kind = (*found)->kind;
  const std::string title = std::move((*found)->title);
  pending_.erase(found);

  auto entry = std::make_unique<Entry>();
  entry->window = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(entry->window.get());
  const bool hud = kind == Opening::Hud;

  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  const int width = geometry.width > 0 ? geometry.width : hud ? detail::kHudWidth : detail::kPopupWidth;
  const int height = geometry.height > 0 ? geometry.height : hud ? detail::kHudHeight : detail::kPopupHeight;
  gtk_window_set_default_size(window, width, height);
  if (geometry.x > 0 || geometry.y > 0) gtk_window_move(window, geometry.x, geometry.y);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  watch(*entry, view);

  if (hud) {
    // The HUD's document takes the product's name as its title; the window
    // keeps its own, which says what it is among the person's windows.
    detail::make_hud(window);
    // The window manager's close button closes it the way the page's own
    // close control does: the page is asked, sees "pagehide", then "close"
    // below destroys the window.
    entry->signals.emplace_back(
        window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer v) -> gboolean {
          webkit_web_view_try_close(WEBKIT_WEB_VIEW(v));
          return TRUE;
        }),
        view);
  } else {
    gtk_window_set_title(window, title.empty() ? "KAVELO" : title.c_str());
    // The page's title names the window once it has one.
    entry->signals.emplace_back(
        view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
          const char* title = webkit_web_view_get_title(v);
          if (title && *title) gtk_window_set_title(GTK_WINDOW(w), title);
        }),
        window);
  }
  // window.close() closes it.
  entry->signals.emplace_back(
      view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
      window);
  gtk_widget_show_all(GTK_WIDGET(window));
  entries_.push_back(std::move(entry));
}

}  // namespace kavelo::desktop::gtk
