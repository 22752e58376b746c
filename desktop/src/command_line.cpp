/*
 * Turns the words of a launch into one Launch value through a small table. parse_arguments prints
 * nothing, since the running program also calls it for launches handed over to it. launch_from
 * wraps it for main(), turning a refusal into status 2 and help into status 0.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <vector>
#include <utility>

namespace kavelo::desktop {

namespace {

constexpr std::array<std::pair<std::string_view, Launch>, 4> kOptions{{
    {"--background", Launch::Background},
    {"--quit", Launch::Quit},
    {"--help", Launch::Help},
    {"-h", Launch::Help},
}};

}  // namespace

Result<Launch> parse_arguments(std::span<const std::string_view> arguments) {
  std::optional<Launch> chosen;
  std::string_view chosen_as;
  for (const auto argument : arguments) {
    const auto known = std::ranges::find(kOptions, argument, &std::pair<std::string_view, Launch>::first);
    if (known == kOptions.end()) {
      const bool option = argument.starts_with('-');
      return Failure{std::string(option ? "option inconnue : " : "argument inattendu : ") + std::string(argument) +
                     " (kavelo --help pour la liste)"};
    }
    // Help wins at once and later words go unread: "--quit --help" gives Help, but an unknown word
    // before it is refused first.
    if (known->second == Launch::Help) return Launch::Help;
    // Launches are compared, not words, so repeating an option is accepted while "--background
    // --quit" is refused.
    if (chosen && *chosen != known->second) {
      return Failure{std::string(chosen_as) + " et " + std::string(argument) + " ne vont pas ensemble"};
    }
    chosen = known->second;
    chosen_as = argument;
  }
  return chosen.value_or(Launch::Show);
}

std::string usage() {
  return "Utilisation : kavelo [--background | --quit]\n"
         "  (sans option)   ouvre KAVELO, ou remontre sa fenêtre s'il tourne déjà, sur la journée d'aujourd'hui\n"
         "  --background    démarre KAVELO sans montrer sa fenêtre (ouverture de session)\n"
         "  --quit          demande au KAVELO qui tourne d'enregistrer ce qui est en attente et de s'arrêter\n";
}

std::variant<Launch, int> launch_from(int argc, char** argv) {
  // With argc at 0 there is no program name to skip, and starting at argv + 1 would pass the end.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto launch = parse_arguments(arguments);
  if (!launch) {
    std::cerr << "kavelo : " << launch.error() << std::endl;
    return 2;
  }
  if (launch.value() == Launch::Help) {
    std::cout << usage();
    return 0;
  }
  return launch.value();
}

}  // namespace kavelo::desktop
