#pragma once
// The program's item in the desktop's tray, through the StatusNotifierItem
// protocol (libayatana-appindicator): the KAVELO icon with a menu "Ouvrir
// KAVELO", "HUD", "Quitter". Where no tray host runs (stock GNOME has none)
// the item simply shows nowhere; the program is reached again by launching
// it or through a notification.

#include <functional>
#include <memory>
#include <string>

#include "app_config.hpp"

namespace kavelo::desktop::gtk {

class Tray {
 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> hud;
    std::function<void()> quit;
  };
  // `icon_folder`: a folder of the program's own where the icon is written
  // for the tray host to read.
  static std::unique_ptr<Tray> create(const Metadata& metadata, const std::string& icon_folder, Actions actions);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  struct State;

 private:
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavelo::desktop::gtk
