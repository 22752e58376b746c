#include "windows.hpp"

#include <algorithm>
#include <string>

#include "origin.hpp"

namespace kavelo::desktop::gtk {

struct Windows::Entry {
  GObjectPtr<GtkWidget> window;
  std::vector<SignalConnection> signals;
  bool primary = false;
};

namespace detail {

constexpr int kPopupWidth = 1024;
constexpr int kPopupHeight = 768;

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

}  // namespace detail

Windows::Windows(const WebEngine& engine, std::function<void(Status)> finished)
    : engine_(engine), finished_(std::move(finished)) {}

Windows::~Windows() {
  // Handlers first: destroying the primary window must not report an end
  // that has already been reported.
  auto entries = std::move(entries_);
  for (auto& entry : entries) entry->signals.clear();
  for (auto& entry : entries) gtk_widget_destroy(entry->window.get());
}

void Windows::watch(Entry& entry, WebKitWebView* view) {
  entry.signals.emplace_back(view, "permission-request", G_CALLBACK(detail::allow_notifications), nullptr);
  entry.signals.emplace_back(
      view, "create",
      G_CALLBACK(+[](WebKitWebView* opener, WebKitNavigationAction*, gpointer self) -> GtkWidget* {
        return GTK_WIDGET(static_cast<Windows*>(self)->popup_for(opener));
      }),
      this);
  entry.signals.emplace_back(
      entry.window.get(), "destroy",
      G_CALLBACK(+[](GtkWidget* window, gpointer self) { static_cast<Windows*>(self)->forget(window); }),
      this);
  if (entry.primary) {
    entry.signals.emplace_back(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
          auto* windows = static_cast<Windows*>(self);
          windows->finished_(Failure{reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                         ? "le moteur web a dépassé sa mémoire"
                                         : "le moteur web s'est arrêté"});
        }),
        this);
  }
}

void Windows::open(const WindowSpec& wanted) {
  auto entry = std::make_unique<Entry>();
  entry->primary = wanted.primary;
  entry->window = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  WebKitWebView* view = engine_.new_view();
  gtk_container_add(GTK_CONTAINER(entry->window.get()), GTK_WIDGET(view));
  detail::apply(wanted, GTK_WINDOW(entry->window.get()), view);
  watch(*entry, view);

  webkit_web_view_load_uri(view, (std::string(kOriginUrl) + std::string(wanted.path)).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (wanted.visible) {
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
  if (primary) finished_(ok());
}

WebKitWebView* Windows::popup_for(WebKitWebView* opener) {
  // Related to its opener, so window.opener and the session are shared.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  g_signal_connect(view, "ready-to-show",
                   G_CALLBACK(+[](WebKitWebView* shown, gpointer self) {
                     static_cast<Windows*>(self)->show_popup(shown);
                   }),
                   this);
  return view;
}

void Windows::show_popup(WebKitWebView* view) {
  // ready-to-show fires once per view; its handler would only be in the way.
  g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  auto entry = std::make_unique<Entry>();
  entry->window = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(entry->window.get());

  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  gtk_window_set_default_size(window, geometry.width > 0 ? geometry.width : detail::kPopupWidth,
                              geometry.height > 0 ? geometry.height : detail::kPopupHeight);
  if (geometry.x > 0 || geometry.y > 0) gtk_window_move(window, geometry.x, geometry.y);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  watch(*entry, view);

  // The page's title names the window; window.close() closes it.
  entry->signals.emplace_back(
      view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
        const char* title = webkit_web_view_get_title(v);
        gtk_window_set_title(GTK_WINDOW(w), title && *title ? title : "KAVELO");
      }),
      window);
  entry->signals.emplace_back(
      view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
      window);
  gtk_window_set_title(window, "KAVELO");
  gtk_widget_show_all(GTK_WIDGET(window));
  entries_.push_back(std::move(entry));
}

}  // namespace kavelo::desktop::gtk
