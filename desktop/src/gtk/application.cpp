// run_application() on Linux: GTK 3 windows, WebKitGTK web views, and the
// in-process proxy that serves the program's origin.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "embedded_files.hpp"
#include "gobject_ptr.hpp"
#include "platform.hpp"
#include "proxy_server.hpp"
#include "startup_trace.hpp"
#include "web_engine.hpp"
#include "test_driver.hpp"
#include "windows.hpp"

namespace kavelo::desktop {
namespace gtk::detail {

// The window icon comes from the same embedded files as the page's icons.
void set_default_icon(std::string_view path) {
  const auto entry = find_embedded(path);
  if (!entry) return;
  const auto bytes = decompressed(*entry);
  if (!bytes) return;
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(bytes.value().data()), bytes.value().size(), nullptr);
  // Closed whatever the write gave: a loader left open complains when freed.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
    gtk_window_set_default_icon(icon);
  }
}

}  // namespace gtk::detail

Status run_application(const AppConfig& config) {
  gtk::startup_step("main");
  if (!gtk_init_check(nullptr, nullptr)) {
    return Failure{"aucun affichage graphique n'est disponible (ni DISPLAY ni WAYLAND_DISPLAY utilisable)"};
  }
  g_set_prgname(std::string(config.metadata.identifier).c_str());
  g_set_application_name(std::string(config.metadata.product).c_str());
  gtk::detail::set_default_icon(config.metadata.window_icon);

  gtk::startup_step("gtk");
  auto proxy = gtk::ProxyServer::start();
  if (!proxy) return Failure{proxy.error()};
  gtk::startup_step("proxy");
  auto engine = gtk::WebEngine::create(config, proxy.value()->port());
  if (!engine) return Failure{engine.error()};

  gtk::startup_step("engine");
  std::optional<Status> outcome;
  {
    gtk::Windows windows(*engine.value(), [&outcome](Status end) {
      if (outcome) return;
      outcome = std::move(end);
      gtk_main_quit();
    });
    for (const auto& wanted : config.windows) windows.open(wanted);
    gtk::startup_step("windows");
    const auto driver = gtk::TestDriver::from_environment([&windows] { return windows.primary_view(); });
    gtk_main();
  }
  return outcome ? std::move(*outcome) : ok();
}

}  // namespace kavelo::desktop
