// KAVELO's desktop program: the page in its own window, served from the
// files built into the executable.

#include <iostream>

#include "app_config.hpp"
#include "platform.hpp"

int main() {
  const auto config = kavelo::desktop::application_config(KAVELO_PLATFORM);
  const auto ran = kavelo::desktop::run_application(config);
  if (!ran) {
    std::cerr << "KAVELO n'a pas pu démarrer: " << ran.error() << std::endl;
    return 1;
  }
  return 0;
}
