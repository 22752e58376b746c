#pragma once
// The running program, once per session: its windows, its web engine, its
// tray item and its own settings, kept while its window is hidden so that
// the page (and its slot watch) lives on. Each launch of `kavelo`, this one
// or a later one handed over by GApplication, comes here as a Launch.

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app_config.hpp"
#include "command_line.hpp"
#include "gobject_ptr.hpp"
#include "host_settings.hpp"
#include "kavelo/web/result.hpp"
#include "proxy_server.hpp"
#include "test_driver.hpp"
#include "tray.hpp"
#include "web_engine.hpp"
#include "windows.hpp"

namespace kavelo::desktop::gtk {

class Resident {
 public:
  Resident(const AppConfig& config, GApplication* application);
  Resident(const Resident&) = delete;
  Resident& operator=(const Resident&) = delete;
  ~Resident();

  // One launch, the first or a later one; `caller` is the launch's command
  // line, kept until a --quit it asked for is done.
  void launched(Launch launch, GApplicationCommandLine* caller);

  // The session ends (SIGTERM): "Quitter", or at once when nothing started.
  void terminate();

  // Why the run ended, when it was a failure.
  const std::optional<Failure>& failure() const { return failure_; }

  struct Flush;
  struct Settled;

 private:
  Status start(bool shown);
  void show_day();
  void close_requested();
  void settle_on_today();
  void quit(GApplicationCommandLine* caller);
  void finish_quit();
  void end(Status status);
  void answer_settings(JSCValue* message, WebKitScriptMessageReply* reply);
  Status change_start_at_login(bool wanted);

  const AppConfig& config_;
  GApplication* application_;
  std::filesystem::path settings_file_;
  std::filesystem::path autostart_file_;
  HostSettings settings_;
  bool started_ = false;
  bool held_ = false;
  std::optional<Failure> failure_;
  std::unique_ptr<Settled> settled_;

  // Declared in the order they are made; destroyed in reverse, windows
  // before the engine, the engine before the proxy it goes through.
  std::unique_ptr<ProxyServer> proxy_;
  std::unique_ptr<WebEngine> engine_;
  std::unique_ptr<Windows> windows_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<TestDriver> driver_;
  SignalConnection settings_channel_;
  // Started hidden: the page's first load, after which it rests as a
  // window closed does.
  SignalConnection hidden_load_;
  // Started shown: the page's first load, after which the GL stack's code
  // that no process of the program runs is given back.
  SignalConnection shown_load_;
  guint code_release_ = 0;

  // Quitting: the callers of --quit wait for the page's flush.
  std::unique_ptr<Flush> flush_;
  std::vector<GObjectPtr<GApplicationCommandLine>> waiting_;
};

}  // namespace kavelo::desktop::gtk
