/*
 * Starts a program with its stdout and stderr sent into two pipes, then reads them and collects
 * the exit status. The constructor builds the argument and environment arrays, spawns the child
 * and keeps the read ends; wait() reaps it once and remembers the status. run_to_end strings these
 * together: start, drain stdout, drain stderr, wait.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

extern char** environ;

namespace kavelo::testing {
namespace {

// Keyed by variable name, so a change replaces the inherited entry instead of adding a second one.
// If the changes repeat a name, the last one wins.
std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    all[entry.substr(0, entry.find('='))] = entry;
  }
  for (const auto& entry : changes) all[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> list;
  for (auto& [name, entry] : all) list.push_back(entry);
  return list;
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

Child::Child(std::vector<std::string> argv, const std::vector<std::string>& environment) {
  auto env = merged_environment(environment);
  std::vector<char*> args, envp;
  // These pointers borrow the strings' own storage, so argv and env must stay untouched until
  // posix_spawn returns.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the copies that dup2 makes on 1 and 2
  // do not carry the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends, or reading would never reach the end of the stream
  // after the child exits.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    // Killing first keeps the wait below from blocking on a child that would run on.
    kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

std::string Child::read_line() {
  std::string line;
  // One byte at a time, so nothing after the newline is taken away from a later read_line or
  // read_all_out.
  char c;
  while (::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string Child::read_all_out() { return drain(out_); }
std::string Child::read_all_err() { return drain(err_); }

int Child::wait() {
  if (!reaped_ && pid_ > 0) {
    // A signal handled by the test process can interrupt waitpid, which then has to be called
    // again.
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

Finished run_to_end(std::vector<std::string> argv, const std::vector<std::string>& environment) {
  Child child(std::move(argv), environment);
  Finished finished;
  if (!child.started()) return finished;
  finished.out = child.read_all_out();
  finished.err = child.read_all_err();
  // Waiting comes after the reads: a child stuck on a full stdout pipe would never exit.
  finished.exit_code = child.wait();
  return finished;
}

}  // namespace kavelo::testing
