#pragma once
// The development server: the publication folder over HTTP on loopback, plus
// the "/__reload" event stream that tells open pages to reload when a file
// under the folder changes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "kavelo/web/result.hpp"

namespace kavelo::serve {

struct ServerOptions {
  std::filesystem::path root = ".publication";
  std::string host = "127.0.0.1";
  int port = 8420;  // 0: any free port
  // How often an idle reload stream sends a comment, so that a client that
  // went away is noticed at the next write.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
};

class DevServer {
 public:
  // Checks the folder, binds the port and starts watching; nothing is
  // served until run().
  static Result<std::unique_ptr<DevServer>> open(const ServerOptions& options);

  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;
  ~DevServer();

  int port() const;
  // The address to print, e.g. http://127.0.0.1:8420/
  std::string address() const;

  // Serves until stop(); returns the failure when serving could not go on.
  Status run();
  // Safe from any thread, any number of times.
  void stop();

  struct State;

 private:
  explicit DevServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavelo::serve
