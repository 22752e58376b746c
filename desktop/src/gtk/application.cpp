// run_application() on Linux: one GApplication per session (the id is the
// program's identifier), GTK 3 windows, WebKitGTK web views, and the
// in-process proxy that serves the program's origin.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "embedded_files.hpp"
#include "gobject_ptr.hpp"
#include "platform.hpp"
#include "resident.hpp"
#include "startup_trace.hpp"
#include "web_engine.hpp"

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

struct Run {
  const AppConfig& config;
  gtk::Resident resident;
};

int command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  gchar** argv = g_application_command_line_get_arguments(line, nullptr);
  std::vector<std::string_view> arguments;
  for (gchar** a = argv && *argv ? argv + 1 : argv; a && *a; ++a) arguments.emplace_back(*a);
  const auto launch = parse_arguments(arguments);
  int status = 0;
  if (!launch) {
    g_application_command_line_printerr(line, "kavelo : %s\n", launch.error().c_str());
    status = 2;
  } else if (launch.value() == Launch::Help) {
    g_application_command_line_print(line, "%s", usage().c_str());
  } else {
    run.resident.launched(launch.value(), line);
  }
  g_strfreev(argv);
  return status;
}

}  // namespace gtk::detail

Result<int> run_application(const AppConfig& config, const std::vector<std::string>& arguments) {
  gtk::startup_step("main");
  gtk::WebEngine::prepare_process();
  const std::string identifier(config.metadata.identifier);
  auto application = gtk::GObjectPtr<GApplication>::adopt(
      g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  // Registering tells whether the program already runs in this session:
  // then this launch only hands its arguments over, and needs no display.
  gtk::ErrorSlot error;
  if (!g_application_register(application.get(), nullptr, error.out())) {
    return Failure{std::string("enregistrement auprès de la session impossible : ") + error.message()};
  }
  const bool remote = g_application_get_is_remote(application.get());
  if (!remote) {
    if (!gtk_init_check(nullptr, nullptr)) {
      return Failure{"aucun affichage graphique n'est disponible (ni DISPLAY ni WAYLAND_DISPLAY utilisable)"};
    }
    g_set_prgname(identifier.c_str());
    g_set_application_name(std::string(config.metadata.product).c_str());
    gtk::detail::set_default_icon(config.metadata.window_icon);
    gtk::startup_step("gtk");
  }

  gtk::detail::Run run{config, gtk::Resident(config, application.get())};
  g_signal_connect(application.get(), "command-line", G_CALLBACK(gtk::detail::command_line), &run);
  // The session ending (or a plain kill) quits as "Quitter" does: what is
  // pending is written first.
  const guint terminate = remote ? 0 : g_unix_signal_add(SIGTERM, +[](gpointer data) -> gboolean {
    static_cast<gtk::detail::Run*>(data)->resident.terminate();
    return G_SOURCE_CONTINUE;
  }, &run);

  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int status = g_application_run(application.get(), static_cast<int>(argv.size() - 1), argv.data());
  if (terminate) g_source_remove(terminate);
  if (run.resident.failure()) return *run.resident.failure();
  return status;
}

}  // namespace kavelo::desktop
