#include "tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <utility>

#include "embedded_files.hpp"
#include "gobject_ptr.hpp"

namespace kavelo::desktop::gtk {

struct Tray::State {
  Actions actions;
  GObjectPtr<AppIndicator> indicator;
  GObjectPtr<GtkWidget> menu;
};

namespace {

constexpr std::string_view kIcon = "/icons/icon-128.png";

// The tray host reads the icon by name from a folder: the embedded one is
// written there, and left alone when it is already the same.
bool write_icon(const std::string& folder, const std::string& name) {
  const auto entry = find_embedded(kIcon);
  if (!entry) return false;
  const auto bytes = decompressed(*entry);
  if (!bytes) return false;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
  GCharPtr file(g_build_filename(folder.c_str(), (name + ".png").c_str(), nullptr));
  gchar* present = nullptr;
  gsize length = 0;
  if (g_file_get_contents(file.get(), &present, &length, nullptr)) {
    GCharPtr kept(present);
    if (std::string_view(present, length) == bytes.value()) return true;
  }
  return g_file_set_contents(file.get(), bytes.value().data(), static_cast<gssize>(bytes.value().size()), nullptr);
}

// The indicator without its fallback: where no StatusNotifierItem host
// runs, libayatana would put a GtkStatusIcon in an XEmbed tray, which the
// desktops without a tray host lack too, leaving only stray unmapped windows
// named after the program. The program is reached by a launch there.
GType sni_only_indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "KaveloTrayItem", sizeof(AppIndicatorClass),
      +[](gpointer klass, gpointer) {
        APP_INDICATOR_CLASS(klass)->fallback = nullptr;
        APP_INDICATOR_CLASS(klass)->unfallback = nullptr;
      },
      sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

std::unique_ptr<Tray> Tray::create(const Metadata& metadata, const std::string& icon_folder, Actions actions) {
  const std::string name(metadata.identifier);
  auto state = std::make_unique<State>();
  state->actions = std::move(actions);
  const bool icon = write_icon(icon_folder, name);
  state->indicator = GObjectPtr<AppIndicator>::adopt(APP_INDICATOR(g_object_new(
      sni_only_indicator_type(), "id", name.c_str(), "category", "ApplicationStatus", "icon-name",
      icon ? name.c_str() : "appointment-soon", "icon-theme-path", icon ? icon_folder.c_str() : nullptr, nullptr)));
  app_indicator_set_title(state->indicator.get(), std::string(metadata.product).c_str());

  state->menu = GObjectPtr<GtkWidget>::retain(gtk_menu_new());
  const std::array<std::pair<const char*, std::function<void()>*>, 3> items{{
      {"Ouvrir KAVELO", &state->actions.open},
      {"HUD", &state->actions.hud},
      {"Quitter", &state->actions.quit},
  }};
  GtkWidget* first = nullptr;
  for (const auto& [label, action] : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(label);
    if (!first) first = entry;
    // The action lives in the state, which outlives the menu (~Tray).
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer wanted) {
                       auto& run = *static_cast<std::function<void()>*>(wanted);
                       if (run) run();
                     }),
                     action);
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu.get()), entry);
  }
  gtk_widget_show_all(state->menu.get());
  app_indicator_set_menu(state->indicator.get(), GTK_MENU(state->menu.get()));
  // A middle click on the icon opens the window, as the first entry does.
  app_indicator_set_secondary_activate_target(state->indicator.get(), first);
  app_indicator_set_status(state->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}

Tray::~Tray() {
  if (state_->indicator) app_indicator_set_status(state_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  if (state_->menu) gtk_widget_destroy(state_->menu.get());
}

}  // namespace kavelo::desktop::gtk
