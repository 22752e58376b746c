#pragma once
// The web view's HTTP proxy: a server on a free loopback port, running on a
// thread of its own, that answers plain-http requests for the program's
// origin from the embedded files. WebKitGTK serves no http origin without a
// socket, and runs no service worker on a custom scheme; as a proxy, the
// origin keeps its fixed name whatever port this server gets.

#include <memory>

#include "kavelo/web/result.hpp"

namespace kavelo::desktop::gtk {

class ProxyServer {
 public:
  static Result<std::unique_ptr<ProxyServer>> start();

  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;
  // Stops serving and joins the thread.
  ~ProxyServer();

  int port() const;

  struct State;

 private:
  explicit ProxyServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavelo::desktop::gtk
