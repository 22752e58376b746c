// `kavelo` on Linux: the launch that the person (or the session) makes.
// When KAVELO already runs in this session, it hands its arguments to it
// and ends, having loaded nothing but GIO: a window shown again must not
// wait for GTK and WebKit to be loaded into a process that will never use
// them. Otherwise it becomes the program itself (kavelo-host, beside it or
// in its libexec folder), which claims the session's name as it starts.

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>

#include "command_line.hpp"

namespace {

constexpr const char* kIdentifier = "com.quillane.kavelo";
constexpr const char* kHost = "kavelo-host";

bool already_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;  // no session bus: no single instance either
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kIdentifier), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

std::filesystem::path host_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto folder = ec ? std::filesystem::path(".") : self.parent_path();
  for (const auto& candidate : {folder / kHost, folder / ".." / "libexec" / "kavelo" / kHost}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return folder / kHost;
}

}  // namespace

int main(int argc, char** argv) {
  const auto launch = kavelo::desktop::launch_from(argc, argv);
  if (const int* status = std::get_if<int>(&launch)) return *status;
  if (already_running()) {
    // Never the primary: the arguments go to the running program, whose
    // answer (and, for --quit, its end) this waits for.
    GApplication* application =
        g_application_new(kIdentifier, static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                      G_APPLICATION_IS_LAUNCHER));
    const int status = g_application_run(application, argc, argv);
    g_object_unref(application);
    return status;
  }
  // Nothing to quit.
  if (std::get<kavelo::desktop::Launch>(launch) == kavelo::desktop::Launch::Quit) return 0;
  const auto host = host_program();
  // The program writes this launcher, not itself, into the session's
  // autostart entry.
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) g_setenv("KAVELO_LAUNCHER", self.c_str(), TRUE);
  execv(host.c_str(), argv);
  std::cerr << "KAVELO n'a pas pu démarrer: " << host.string() << " : " << std::strerror(errno) << std::endl;
  return 1;
}
