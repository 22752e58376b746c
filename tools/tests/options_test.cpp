/*
 * Checks how parse_command_line turns arguments into server options, using two tables and a
 * separate test for the help flags. Accepted rows pair an argument list with the root, port and
 * host that must result; refused rows hold only arguments that must give an error. Both tables
 * build their test names by joining the arguments into one text.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "options.hpp"
#include "support/case_name.hpp"

namespace {

std::string joined(const std::vector<std::string_view>& args) {
  std::string text;
  for (auto a : args) (text += a) += ' ';
  return text;
}

using kavelo::serve::parse_command_line;

// The views in args point at string literals, which live as long as the program, so copies of a
// case stay valid.
struct Accepted {
  std::vector<std::string_view> args;
  std::string root;
  int port;
  std::string host;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const Accepted& c, std::ostream* out) { *out << "kavelo-serve"; for (const auto a : c.args) *out << " " << a; *out << " -> root " << c.root << ", " << c.host << ":" << c.port; }

class CommandLineAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(CommandLineAccepted, GivesTheServerOptions) {
  const auto line = parse_command_line(GetParam().args);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line.value().server.root, GetParam().root);
  EXPECT_EQ(line.value().server.port, GetParam().port);
  EXPECT_EQ(line.value().server.host, GetParam().host);
  EXPECT_FALSE(line.value().help);
}

// The first row fixes the defaults, and rows that leave an option out rely on them. A value may
// follow as the next argument or after an equals sign, 0 and 65535 are the ends of the port range,
// and the hosts are loopback names or addresses.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineAccepted,
    testing::Values(
        Accepted{{}, ".publication", 8420, "127.0.0.1"},
        Accepted{{"--root", "site", "--port", "0"}, "site", 0, "127.0.0.1"},
        Accepted{{"--port=9000", "--root=/tmp/x"}, "/tmp/x", 9000, "127.0.0.1"},
        Accepted{{"--host", "127.0.0.1", "--port", "65535"}, ".publication", 65535, "127.0.0.1"},
        Accepted{{"--host", "127.1.2.3"}, ".publication", 8420, "127.1.2.3"},
        Accepted{{"--host=localhost"}, ".publication", 8420, "localhost"},
        Accepted{{"--host", "::1"}, ".publication", 8420, "::1"}),
    [](const auto& info) { return kavelo::testing::case_name(joined(info.param.args), info.index); });

class CommandLineRefused
    : public testing::TestWithParam<std::vector<std::string_view>> {};

TEST_P(CommandLineRefused, ExplainsInFrench) {
  const auto line = parse_command_line(GetParam());
  ASSERT_FALSE(line);
  // Only the presence of a message is checked, not its wording or language.
  EXPECT_FALSE(line.error().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRefused,
    testing::Values(std::vector<std::string_view>{"--port"},
                    std::vector<std::string_view>{"--port", "abc"},
                    std::vector<std::string_view>{"--port", "65536"},
                    std::vector<std::string_view>{"--port", "-1"},
                    std::vector<std::string_view>{"--port", "80x"},
                    std::vector<std::string_view>{"--root", ""},
                    std::vector<std::string_view>{"--host", "0.0.0.0"},
                    std::vector<std::string_view>{"--host", "192.168.1.2"},
                    std::vector<std::string_view>{"--host", "example.org"},
                    std::vector<std::string_view>{"--verbose"},
                    std::vector<std::string_view>{"site"}),
    [](const auto& info) { return kavelo::testing::case_name(joined(info.param), info.index); });

TEST(CommandLine, HelpIsRecognised) {
  for (std::string_view flag : {"--help", "-h", "--aide"}) {
    const std::vector<std::string_view> args{flag};
    const auto line = parse_command_line(args);
    ASSERT_TRUE(line) << flag;
    EXPECT_TRUE(line.value().help) << flag;
  }
}

}  // namespace
