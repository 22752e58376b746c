#include "smtp.hpp"

#include <stdexcept>

namespace kb {
void smtp_send(const Config&, const std::string&, const std::string&) {
  throw std::runtime_error("Error sending email: SMTP not available in this build");
}
}  // namespace kb
