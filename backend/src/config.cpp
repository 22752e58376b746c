/*
 * Builds the configuration from command-line options and the files they name, and decides which
 * web addresses a sign-in may return to. load_config collects the options, applies the files, then
 * the remaining options; both routes go through apply, so names and limits are checked in one
 * place. Failures travel as text, with "" for success, until load_config turns them into a
 * Failure. parse_web_address serves twice: to check addresses as they are set, and in
 * allowed_redirect to compare a requested address with them.
 */
#include "config.hpp"

#include <sched.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <algorithm>

namespace kb {

namespace {

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The whole text must be a number: "80x", "+80", an empty value and one too large for long long
// are all refused. The end pointer test is what catches trailing characters.
bool to_int(const std::string& v, long long& out) {
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && p == v.data() + v.size();
}

// Applies one setting; answers an error text or "".
std::string apply(Config& c, const std::string& key, const std::string& value, const std::string& base) {
  auto path = [&](std::string& field) { field = resolve_path(base, value); };
  auto number = [&](auto& field, long long lo, long long hi) -> std::string {
    long long n;
    // The range is checked before the cast, so the field keeps its former value on a refusal. When
    // adding a setting, choose bounds that fit the field's type, or the cast would change the
    // number.
    if (!to_int(value, n) || n < lo || n > hi) return "valeur invalide pour " + key + " : " + value;
    field = static_cast<std::remove_reference_t<decltype(field)>>(n);
    return "";
  };
  auto flag = [&](bool& field) -> std::string {
    if (value == "true" || value == "1" || value == "yes") field = true;
    else if (value == "false" || value == "0" || value == "no") field = false;
    else return "valeur invalide pour " + key + " : " + value;
    return "";
  };
  if (key == "host") c.host = value;
  else if (key == "port") return number(c.port, 0, 65535);
  else if (key == "db") c.db = value;
  else if (key == "jwt_secret_file") path(c.jwt_secret_file);
  else if (key == "outbox") path(c.outbox);
  else if (key == "site_url") {
    if (!value.empty() && !parse_web_address(value)) return "site_url : une adresse http(s) attendue : " + value;
    c.site_url = value;
  } else if (key == "redirect_urls") {
    // Each redirect_urls setting replaces the list, so one given as an option discards the file's.
    // The text "a, ,b" gives two entries to check, as blank pieces are skipped.
    c.redirect_urls.clear();
    std::size_t start = 0;
    // `<=` lets a trailing comma through: after "a," start equals the size, substr gives an empty
    // piece, and the loop ends.
    while (start <= value.size()) {
      auto comma = value.find(',', start);
      auto one = trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!one.empty()) {
        if (!parse_web_address(one)) return "redirect_urls : une adresse http(s) attendue : " + one;
        c.redirect_urls.push_back(one);
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (key == "public_url") {
    if (!value.empty() && !parse_web_address(value)) return "public_url : une adresse http(s) attendue : " + value;
    c.public_url = value;
  }
  else if (key == "smtp_host") c.smtp_host = value;
  else if (key == "smtp_port") return number(c.smtp_port, 1, 65535);
  else if (key == "smtp_tls") {
    if (value != "starttls" && value != "tls" && value != "none") return "smtp_tls : starttls, tls ou none";
    c.smtp_tls = value;
  } else if (key == "smtp_user") c.smtp_user = value;
  else if (key == "smtp_password_file") path(c.smtp_password_file);
  else if (key == "smtp_ca_file") path(c.smtp_ca_file);
  else if (key == "smtp_timeout_ms") return number(c.smtp_timeout_ms, 100, 600000);
  else if (key == "smtp_from") c.smtp_from = value;
  else if (key == "pool_size") return number(c.pool_size, 1, 200);
  else if (key == "pool_wait_ms") return number(c.pool_wait_ms, 1, 600000);
  else if (key == "statement_timeout_ms") return number(c.statement_timeout_ms, 1, 3600000);
  else if (key == "threads") return number(c.threads, 1, 512);
  else if (key == "max_body_bytes") return number(c.max_body_bytes, 1024, 1LL << 32);
  else if (key == "listen_backlog") return number(c.listen_backlog, 512, 65535);
  else if (key == "max_connections") return number(c.max_connections, 16, 1000000);
  else if (key == "idle_timeout_ms") return number(c.idle_timeout_ms, 100, 3600000);
  else if (key == "header_timeout_ms") return number(c.header_timeout_ms, 100, 600000);
  else if (key == "body_timeout_ms") return number(c.body_timeout_ms, 100, 3600000);
  else if (key == "min_body_rate") return number(c.min_body_rate, 1, 1 << 30);
  else if (key == "otp_max_attempts") return number(c.otp_max_attempts, 1, 100);
  else if (key == "autoconfirm") return flag(c.autoconfirm);
  else return "réglage inconnu : " + key;
  return "";
}

std::string read_file_settings(Config& c, const std::string& file) {
  std::ifstream in(file);
  if (!in) return "fichier de configuration illisible : " + file;
  // Relative paths in the file are resolved against the file's own directory, so they do not
  // depend on where the program is started. Options pass an empty base and stay relative to the
  // working directory.
  std::string base = std::filesystem::absolute(file).parent_path().string();
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    line = trim(line);
    // "#" starts a comment only at the head of a line; after a value it is part of the value.
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) return file + ":" + std::to_string(n) + " : « clé = valeur » attendu";
    // Split at the first "=", so a value may contain others: "key = b=c" gives "b=c".
    auto err = apply(c, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), base);
    if (!err.empty()) return file + ":" + std::to_string(n) + " : " + err;
  }
  return "";
}

}  // namespace

int default_pool_size() {
  // the cores this process may run on (a container's or taskset's share), not the machine's
  cpu_set_t set;
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
  // Two per core, held between 8 and 32: 2 cores give 8, 6 give 12, 64 give 32. The lower bound
  // also covers hardware_concurrency answering 0.
  return std::clamp(2 * cores, 8, 32);
}

std::string resolve_path(const std::string& base_dir, const std::string& path) {
  if (path.empty() || std::filesystem::path(path).is_absolute() || base_dir.empty()) return path;
  return (std::filesystem::path(base_dir) / path).string();
}

// Splits an http(s) address into a lower-cased origin and a path whose case is kept: a host part
// "Site:8080" followed by "/App?x=1" gives an origin ending in "site:8080" and the path "/App".
// The port is compared as written, so an explicit default port makes a different origin.
std::optional<WebAddress> parse_web_address(const std::string& url) {
  if (url.size() > 2048) return std::nullopt;
  for (unsigned char c : url)
    if (c <= ' ' || c >= 0x7f || c == '\\' || c == '"' || c == '<' || c == '>' || c == '#') return std::nullopt;
  std::string lower;
  for (char c : url.substr(0, 8)) lower += char(std::tolower((unsigned char)c));
  std::size_t after;
  if (lower.rfind("http://", 0) == 0) after = 7;
  else if (lower.rfind("https://", 0) == 0) after = 8;
  else return std::nullopt;
  auto end = url.find_first_of("/?", after);
  std::string authority = url.substr(after, end == std::string::npos ? std::string::npos : end - after);
  // "https://site@elsewhere" reads as the site to a person and leads elsewhere
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  WebAddress a;
  a.origin = lower.substr(0, after);
  for (char c : authority) a.origin += char(std::tolower((unsigned char)c));
  // Without a "?", find gives npos and the subtraction a very large count, which substr cuts at
  // the end of the text.
  if (end != std::string::npos) a.path = url.substr(end, url.find('?', end) - end);
  if (a.path.empty()) a.path.push_back('/');  // not = "/": GCC 12 sees a false overlap (-Wrestrict)
  return a;
}

// Returns the requested address unchanged or the site URL, and "" when that is not usable either,
// so callers must handle an empty result. Any path on the site's own origin is accepted; the
// listed entries also limit the path. Queries play no part in the comparison.
std::string allowed_redirect(const Config& c, const std::string& asked) {
  auto fallback = [&] { return parse_web_address(c.site_url) ? c.site_url : std::string(); };
  auto a = parse_web_address(asked);
  if (!a) return fallback();
  if (auto site = parse_web_address(c.site_url); site && site->origin == a->origin) return asked;
  for (const auto& entry : c.redirect_urls) {
    auto allowed = parse_web_address(entry);
    if (!allowed || allowed->origin != a->origin) continue;
    // a prefix of the path, cut at a "/": /app allows /app and /app/x, not /application
    const auto& p = allowed->path;
    // Equality is tested first, so in the last test a matching path is longer than `p` and has a
    // character at p.size(). For "/app" that is index 4: "/" in "/app/x", "l" in "/application".
    // An entry ending in "/" needs no such cut.
    if (p == "/" || a->path == p ||
        (a->path.rfind(p, 0) == 0 && (p.back() == '/' || a->path[p.size()] == '/')))
      return asked;
  }
  return fallback();
}

kavelo::Result<Config> load_config(const std::vector<std::string>& args) {
  Config config;
  // the file first, wherever --config stands, so that options win over it
  std::vector<std::pair<std::string, std::string>> opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.rfind("--", 0) != 0) {
      return kavelo::Failure{"argument inattendu : " + a};
    }
    std::string key = a.substr(2), value;
    if (key == "invite") {
      config.invite = true;
      continue;
    }
    auto eq = key.find('=');
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it looks like, even if it starts with
      // "--".
      value = args[++i];
    } else {
      return kavelo::Failure{"valeur manquante pour --" + key};
    }
    // Only the name is changed, after the value has been split off: "--smtp-port" and
    // "--smtp_port" are the same setting, and dashes in values stay.
    for (auto& ch : key)
      if (ch == '-') ch = '_';
    opts.emplace_back(key, value);
  }
  // Several --config files are applied in the order given, a later one overriding an earlier one.
  for (const auto& [k, v] : opts)
    if (k == "config") {
      if (auto why = read_file_settings(config, v); !why.empty()) return kavelo::Failure{why};
    }
  for (const auto& [k, v] : opts) {
    if (k == "config") continue;
    // a password typed on the command line is seen by every user of the machine
    if (k == "smtp_password") {
      return kavelo::Failure{"le mot de passe SMTP se donne par un fichier : smtp_password_file"};
    }
    if (auto why = apply(config, k, v, ""); !why.empty()) return kavelo::Failure{why};
  }
  return config;
}

}  // namespace kb
