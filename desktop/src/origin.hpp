#pragma once
// The program's own web origin, http://kavelo.localhost/, answered from the
// embedded table. Every platform's web view hands its requests for that
// origin here, whatever the mechanism that brings them (a proxy on Linux, a
// resource-request hook elsewhere).

#include <string>
#include <string_view>

namespace kavelo::desktop {

// A name under .localhost never leaves the machine and counts as a secure
// context, so service workers run; and it does not change with the port the
// platform happens to use, so storage stays the same from run to run.
inline constexpr std::string_view kOriginHost = "kavelo.localhost";
inline constexpr std::string_view kOriginUrl = "http://kavelo.localhost/";

struct OriginRequest {
  std::string_view method;
  std::string_view host;             // may carry ":80"
  std::string_view target;           // path, query allowed, percent-encoded
  std::string_view accept_encoding;  // the request's header, or empty
};

struct OriginResponse {
  int status = 404;
  std::string media_type = "text/plain; charset=utf-8";
  std::string body;
  bool brotli = false;  // body is still compressed: send Content-Encoding: br
};

OriginResponse answer(const OriginRequest& request);

}  // namespace kavelo::desktop
