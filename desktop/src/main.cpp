// KAVELO's desktop program: the page in its own window, served from the
// files built into the executable, one running program per session.

#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "app_config.hpp"
#include "command_line.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
  const auto launch = kavelo::desktop::launch_from(argc, argv);
  if (const int* status = std::get_if<int>(&launch)) return *status;
  const auto config = kavelo::desktop::application_config(KAVELO_PLATFORM);
  const auto ran = kavelo::desktop::run_application(config, std::vector<std::string>(argv, argv + argc));
  if (!ran) {
    std::cerr << "KAVELO n'a pas pu démarrer: " << ran.error() << std::endl;
    return 1;
  }
  return ran.value();
}
