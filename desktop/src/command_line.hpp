#pragma once
// What a launch of `kavelo` asks for. The program runs once per session:
// a second launch hands its arguments to the running one, which reads them
// with the same rule, so a mistyped option is refused before anything is
// handed over.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kavelo/web/result.hpp"

namespace kavelo::desktop {

enum class Launch {
  Show,        // no option: the window, on today's day view
  Background,  // --background: running, window hidden (the session's autostart)
  Quit,        // --quit: the running program writes what is pending and ends
  Help,        // --help: the usage, nothing else
};

// `arguments` without the program's name. The failure is the sentence to
// show, in French.
Result<Launch> parse_arguments(std::span<const std::string_view> arguments);

// What --help prints.
std::string usage();

// For main(): reads argv (program name first), prints the usage or the
// refusal itself, and gives the exit status instead of a launch then.
std::variant<Launch, int> launch_from(int argc, char** argv);

}  // namespace kavelo::desktop
