// The kavelo-serve program as other tools start it: the one line it prints,
// its exit on SIGTERM, its messages on bad input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using kavelo::testing::raw_get;
using kavelo::testing::RawRequest;
using kavelo::testing::RawStream;
using kavelo::testing::TempDir;

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Child spawn_serve(std::vector<std::string> args) {
  args.insert(args.begin(), KAVELO_SERVE_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct StopCase {
  int signal;
  bool ignored_by_parent;  // as a shell does for a background job
  const char* name;
};

class ServeProgramStops : public testing::TestWithParam<StopCase> {};

TEST_P(ServeProgramStops, PrintsOneLineServesAndStopsWithAStreamOpen) {
  TempDir root;
  root.write("index.html", "<!doctype html>bonjour");
  if (GetParam().ignored_by_parent) signal(GetParam().signal, SIG_IGN);
  auto child = spawn_serve({"--root", root.path().string(), "--port", "0"});
  signal(GetParam().signal, SIG_DFL);
  ASSERT_GT(child.pid, 0);

  const auto line = read_line(child.out);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match,
                               std::regex(R"(KAVELO · http://127\.0\.0\.1:(\d+)/)")))
      << line;
  const int port = std::stoi(match[1]);

  const auto response = raw_get(port, "/");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "<!doctype html>bonjour");
  RawStream stream(port, RawRequest{.target = "/__reload"});
  ASSERT_TRUE(stream.read_until(": ouvert", std::chrono::seconds(10)));

  kill(child.pid, GetParam().signal);
  EXPECT_EQ(exit_status(child.pid), 0);
  EXPECT_EQ(read_all(child.out), "") << "exactly one line on stdout";
  close(child.out);
  close(child.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeProgramStops,
    testing::Values(StopCase{SIGTERM, false, "sigterm"},
                    StopCase{SIGINT, false, "sigint"},
                    StopCase{SIGINT, true, "sigint_ignored_by_the_shell"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadStart {
  std::vector<std::string> args;
  const char* message_part;
};

class ServeProgramRefuses : public testing::TestWithParam<BadStart> {};

TEST_P(ServeProgramRefuses, SaysWhyOnStderrAndExitsNonZero) {
  auto child = spawn_serve(GetParam().args);
  ASSERT_GT(child.pid, 0);
  const auto out = read_all(child.out);
  const auto err = read_all(child.err);
  EXPECT_NE(exit_status(child.pid), 0);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find(GetParam().message_part), std::string::npos) << err;
  close(child.out);
  close(child.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeProgramRefuses,
    testing::Values(
        BadStart{{"--root", "/nonexistent/kavelo", "--port", "0"}, "n'existe pas"},
        BadStart{{"--port", "huit"}, "port invalide"},
        BadStart{{"--host", "0.0.0.0", "--port", "0"}, "refusée"},
        BadStart{{"--bavard"}, "option inconnue"}),
    [](const auto& info) { return kavelo::testing::case_name(info.param.message_part, info.index); });

}  // namespace
