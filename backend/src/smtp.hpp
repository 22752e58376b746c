// One message handed to an SMTP server through libcurl: EHLO, STARTTLS or
// implicit TLS with the server's certificate and name verified, AUTH PLAIN or
// LOGIN, MAIL/RCPT/DATA, QUIT.
#pragma once
#include <kavelo/web/result.hpp>
#include <string>

namespace kb {

struct SmtpSettings {
  std::string host;
  int port = 587;
  std::string security = "starttls";  // starttls, tls or none (loopback only)
  std::string user;                   // empty: no AUTH
  std::string password;               // a secret: never put in an error text
  std::string ca_file;                // empty: the system's CA store
  int timeout_ms = 15000;             // for the connection and for every read
};

// Sends `message` (RFC 5322 text, CRLF line ends) from `from` to `to` (bare
// addresses); fails with what went wrong unless the server took it.
kavelo::Status smtp_send(const SmtpSettings& s, const std::string& from, const std::string& to,
                         const std::string& message);

// True for names and addresses that never leave the machine.
bool is_loopback_host(const std::string& host);

}  // namespace kb
