// kavelo-serve: serves the publication folder for development and tells open
// pages to reload when a file changes.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "dev_server.hpp"
#include "options.hpp"

namespace {

int fail(std::string_view message) {
  std::cerr << "kavelo-serve : " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto line = kavelo::serve::parse_command_line(args);
  if (!line) {
    fail(line.error());
    std::cerr << kavelo::serve::usage();
    return 2;
  }
  if (line.value().help) {
    std::cout << kavelo::serve::usage();
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and
  // only the waiting thread below ever sees these signals.
  // A shell that starts us in the background without job control ignores
  // SIGINT for us; ignored signals never reach sigwait, so take it back.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that disappears mid-write must cost a failed write, not the process.
  signal(SIGPIPE, SIG_IGN);

  auto server = kavelo::serve::DevServer::open(line.value().server);
  if (!server) return fail(server.error());
  auto& dev = *server.value();

  std::thread waiter([&dev, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    dev.stop();
  });

  std::cout << "KAVELO · " << dev.address() << std::endl;
  const auto served = dev.run();

  // Wakes the waiter when serving ended by itself rather than on a signal.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!served) return fail(served.error());
  return 0;
}
