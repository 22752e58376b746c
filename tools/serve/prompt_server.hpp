#pragma once
// cpp-httplib's server, with its connections handled so that every response
// leaves at once, on a kept-alive connection as on a fresh one.
//
// The library writes a response's header block and its body in two sends on a
// socket with Nagle's algorithm on: the body then waits for the peer to
// acknowledge the headers, which a browser delays by up to 40 ms on Linux. A
// page of fifty modules fetched over a few kept-alive connections took over a
// second that way. Here each connection has TCP_NODELAY, and the header block
// is held back and sent in the same call as the start of the body.

#include <httplib.h>

namespace kavelo::serve {

class PromptServer : public httplib::Server {
 public:
  PromptServer();

 private:
  // Called by the library on its worker for each accepted connection; it
  // serves the connection's requests in turn and closes it.
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace kavelo::serve
