/*
 * Writes a named wall-clock mark to stderr when the environment asks for it.
 */
#include "startup_trace.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavelo::desktop::gtk {

void startup_step(std::string_view step) {
  // Decided at the first call and kept: later changes to the environment go unseen.
  static const bool wanted = [] {
    const char* value = std::getenv("KAVELO_TIMINGS");
    return value && std::string_view(value) == "1";
  }();
  if (!wanted) return;
  const double ms = static_cast<double>(g_get_real_time()) / 1000.0;
  std::fprintf(stderr, "kavelo-timing %.*s %.1f\n", static_cast<int>(step.size()), step.data(), ms);
  std::fflush(stderr);
}

}  // namespace kavelo::desktop::gtk
