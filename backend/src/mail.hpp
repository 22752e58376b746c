// Sign-in e-mails: through the SMTP server when one is configured, else kept
// in the outbox folder and shown on the console, for a person running the
// backend at home.
#pragma once
#include <kavelo/web/result.hpp>
#include <string>

#include "config.hpp"

namespace kb {

struct Mail {
  std::string to, subject, text;
};

// Fails with the reason when the message could not leave. With SMTP, a
// failure never writes the message anywhere else: it holds a sign-in code.
kavelo::Status send_mail(const Config& cfg, const Mail& m);
// RFC 5322 text of a message (CRLF line ends).
std::string mail_text(const std::string& from, const Mail& m);
// "" when the sender, the address and the subject can go into header fields
// as they are, else why not.
std::string mail_refusal(const std::string& from, const Mail& m);
// The bare address of "Name <a@b>" or of "a@b".
std::string bare_address(const std::string& from);

}  // namespace kb
