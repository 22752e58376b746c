#pragma once

#include <span>
#include <string_view>

#include "dev_server.hpp"
#include "kavelo/web/result.hpp"

namespace kavelo::serve {

struct CommandLine {
  ServerOptions server;
  bool help = false;
};

// kavelo-serve [--root DIR] [--port N] [--host ADDRESS]; each option also
// as --name=value. Only loopback addresses are accepted for the host: this
// server is for the developer's own machine.
Result<CommandLine> parse_command_line(std::span<const std::string_view> args);

std::string_view usage();

}  // namespace kavelo::serve
