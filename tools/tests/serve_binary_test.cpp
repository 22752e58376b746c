// The kavelo-serve program as other tools start it: the one line it prints,
// its exit on SIGTERM, its messages on bad input.

#include <gtest/gtest.h>

#include <ostream>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/child_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace {

using kavelo::testing::Child;
using kavelo::testing::raw_get;
using kavelo::testing::RawRequest;
using kavelo::testing::RawStream;
using kavelo::testing::run_to_end;
using kavelo::testing::TempDir;

struct StopCase {
  int signal;
  bool ignored_by_parent;  // as a shell does for a background job
  // Used directly as the gtest case name, so it may hold only letters, digits and underscores.
  const char* name;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name << " (signal " << c.signal << (c.ignored_by_parent ? ", ignored by the parent)" : ")"); }

class ServeProgramStops : public testing::TestWithParam<StopCase> {};

TEST_P(ServeProgramStops, PrintsOneLineServesAndStopsWithAStreamOpen) {
  TempDir root;
  root.write("index.html", "<!doctype html>bonjour");
  // An ignored signal stays ignored across fork and exec, so the setting has to be in place before
  // the child starts. The program must then set up its own handling, or the SIGINT sent below
  // would have no effect and the child would not exit.
  if (GetParam().ignored_by_parent) signal(GetParam().signal, SIG_IGN);
  Child child({KAVELO_SERVE_BINARY, "--root", root.path().string(), "--port", "0"});
  // Puts the default back in the test process, so that later cases do not inherit the ignored
  // signal.
  signal(GetParam().signal, SIG_DFL);
  ASSERT_TRUE(child.started());

  const auto line = child.read_line();
  std::smatch match;
  // The pattern has to match the whole line, and its one group is the port: started with --port 0,
  // the program tells its caller here which port it got.
  ASSERT_TRUE(std::regex_match(line, match,
                               std::regex(R"(KAVELO · http://127\.0\.0\.1:(\d+)/)")))
      << line;
  const int port = std::stoi(match[1]);

  const auto response = raw_get(port, "/");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "<!doctype html>bonjour");
  // Stays open until the end of the test, so the program has to finish while a client is still
  // connected.
  RawStream stream(port, RawRequest{.target = "/__reload"});
  ASSERT_TRUE(stream.read_until(": ouvert", std::chrono::seconds(10)));

  kill(child.pid(), GetParam().signal);
  EXPECT_EQ(child.wait(), 0);
  // Read after the exit, so it covers whatever was printed while serving and shutting down.
  EXPECT_EQ(child.read_all_out(), "") << "exactly one line on stdout";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeProgramStops,
    testing::Values(StopCase{SIGTERM, false, "sigterm"},
                    StopCase{SIGINT, false, "sigint"},
                    StopCase{SIGINT, true, "sigint_ignored_by_the_shell"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadStart {
  std::vector<std::string> args;
  // A fragment only, so the rest of the French message can change without breaking the test.
  const char* message_part;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const BadStart& c, std::ostream* out) { *out << "kavelo-serve"; for (const auto& a : c.args) *out << " " << a; *out << " -> «" << c.message_part << "»"; }

class ServeProgramRefuses : public testing::TestWithParam<BadStart> {};

TEST_P(ServeProgramRefuses, SaysWhyOnStderrAndExitsNonZero) {
  auto argv = GetParam().args;
  // GetParam() is const, hence the copy; the program path goes in front as argv[0].
  argv.insert(argv.begin(), KAVELO_SERVE_BINARY);
  const auto run = run_to_end(argv);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().message_part), std::string::npos) << run.err;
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
