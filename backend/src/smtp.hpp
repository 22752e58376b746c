#pragma once
#include <string>

#include "config.hpp"

namespace kb {
// Delivers one message to the configured relay (STARTTLS, implicit TLS or
// plain), with AUTH PLAIN when a user is set. Throws on any refusal.
void smtp_send(const Config& cfg, const std::string& to, const std::string& message);
}  // namespace kb
