/*
 * Turns the command line into server options, starting from the defaults and stopping at the first
 * argument it cannot accept. Both spellings of an option are reduced to a name and a value before
 * the value is checked, so they obey the same rules. A repeated option keeps its last value.
 */
#include "options.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <string>

namespace kavelo::serve {
namespace detail {

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 &&
         (ntohl(v4.s_addr) >> 24) == 127;
}

Result<int> port_from(std::string_view text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Parsing stops at the first non-digit, so the end check is what refuses "80a"; an empty text or
  // a number too large for int sets ec.
  if (ec != std::errc{} || end != text.data() + text.size() || port < 0 ||
      port > 65535) {
    return Failure{"port invalide « " + std::string(text) +
                   " » (attendu : un nombre de 0 à 65535)"};
  }
  return port;
}

}  // namespace detail

std::string_view usage() {
  return "usage : kavelo-serve [--root DOSSIER] [--port N] [--host 127.0.0.1]\n"
         "  --root  dossier servi (défaut : .publication)\n"
         "  --port  port d'écoute, 0 pour un port libre (défaut : 8420)\n"
         "  --host  adresse de bouclage locale (défaut : 127.0.0.1)\n";
}

Result<CommandLine> parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::string_view value;
    bool has_value = false;
    // Splits at the first equals sign: "--root=a=b" gives the value "a=b".
    if (const auto eq = name.find('='); name.starts_with("--") && eq != name.npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "--help" || name == "-h" || name == "--aide") {
      // Parsing goes on after help, so a bad option further along still fails.
      line.help = true;
      continue;
    }
    if (name != "--root" && name != "--port" && name != "--host") {
      return Failure{"option inconnue « " + std::string(args[i]) + " »"};
    }
    // Tells "--root=", whose value is empty, from "--root", which takes the next argument.
    if (!has_value) {
      if (i + 1 >= args.size()) {
        return Failure{"l'option " + std::string(name) + " attend une valeur"};
      }
      value = args[++i];
    }
    if (name == "--root") {
      if (value.empty()) return Failure{"--root attend un dossier"};
      line.server.root = std::string(value);
    } else if (name == "--port") {
      auto port = detail::port_from(value);
      if (!port) return Failure{port.error()};
      line.server.port = port.value();
    } else {
      std::string host(value);
      if (!detail::is_loopback(host)) {
        return Failure{"adresse « " + host +
                       " » refusée : seule une adresse de bouclage locale "
                       "(127.0.0.1) est permise"};
      }
      line.server.host = host;
    }
  }
  return line;
}

}  // namespace kavelo::serve
