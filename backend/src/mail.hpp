// Sign-in e-mails: kept in the outbox folder and shown on the console, for a
// person running the backend at home.
#pragma once
#include <string>

#include "config.hpp"

namespace kb {

struct Mail {
  std::string to, subject, text;
};

// Throws std::runtime_error when the message could not leave.
void send_mail(const Config& cfg, const Mail& m);
// RFC 5322 text of a message (CRLF line ends).
std::string mail_text(const std::string& from, const Mail& m);

}  // namespace kb
