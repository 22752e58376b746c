// The gateway's settings: a "key = value" file, then command-line options
// (--key=value or --key value) over it.
#pragma once
#include <kavelo/web/result.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kb {

// Twice the cores the gateway may run on, from 8 to 32: what PostgreSQL on
// the same machine works through best, and room for a second gateway below
// its default max_connections.
int default_pool_size();

struct Config {
  std::string host = "127.0.0.1";
  int port = 54321;  // 0: any free port, printed at start
  std::string db = "dbname=kavelo";
  std::string jwt_secret_file = "jwt-secret";
  std::string outbox = "outbox";
  // Where sign-in links lead back to, as the hosted project's "Site URL" and
  // "Redirect URLs": a page asks for an address, which must be of the site's
  // origin or under one of the allowed ones, else the site URL is used. With
  // neither, e-mails carry the code only.
  std::string site_url;
  std::vector<std::string> redirect_urls;  // comma-separated in the settings
  std::string public_url;  // the gateway as the person's browser reaches it; empty: http://host:port
  std::string smtp_host;  // empty: e-mails go to the outbox and the console only
  int smtp_port = 0;  // 0: 587 for starttls, 465 for tls, 25 for none
  std::string smtp_tls = "starttls";  // starttls, tls or none
  std::string smtp_user;
  std::string smtp_password_file;  // the password alone; never on the command line
  std::string smtp_ca_file;        // empty: the system's CA store
  int smtp_timeout_ms = 15000;     // for the connection and for every reply
  std::string smtp_from = "KAVELO <kavelo@localhost>";
  int pool_size = default_pool_size();  // connections to PostgreSQL
  int pool_wait_ms = 5000;
  int statement_timeout_ms = 15000;
  int threads = 32;  // requests handled at once (each may wait for the database); open connections hold none
  long long max_body_bytes = 32LL * 1024 * 1024;  // a 20-year record, with room
  int listen_backlog = 1024;       // connections the kernel queues for the gateway (at least 512)
  int max_connections = 8192;      // beyond it the longest idle connection makes room
  int idle_timeout_ms = 15000;     // a connection without a request under way
  int header_timeout_ms = 10000;   // a request's whole header, once begun
  int body_timeout_ms = 20000;     // a body's, beyond its size at min_body_rate (also the answer's)
  int min_body_rate = 16384;       // bytes per second, on average
  int otp_max_attempts = 5;
  bool autoconfirm = false;  // password sign-ups confirmed without an e-mail
  bool invite = false;       // make one invitation code, print it and stop
};

// The settings, or the French sentence saying what is wrong with them.
kavelo::Result<Config> load_config(const std::vector<std::string>& args);

// An http(s) address cut at its origin (scheme and authority, lower-cased) and
// its path; nullopt for anything else, or for what could not go as it is into
// a Location header (spaces, controls, backslashes, user names, fragments).
struct WebAddress {
  std::string origin, path;
};
std::optional<WebAddress> parse_web_address(const std::string& url);
// The address a sign-in link may lead back to: `asked` when the settings allow
// it, else the site URL, else "" (no link).
std::string allowed_redirect(const Config& c, const std::string& asked);
// Relative paths in a config file are taken from the file's folder.
std::string resolve_path(const std::string& base_dir, const std::string& path);

}  // namespace kb
