/*
 * Checks how arguments become a launch or a refusal, using tables of argument lists. Accepted
 * lists go through parsed(), which unwraps the result; refused ones call parse_arguments directly
 * to read the error.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "command_line.hpp"

namespace {

using kavelo::desktop::Launch;
using kavelo::desktop::parse_arguments;

// The EXPECT records a refusal as a failure, and the fallback value avoids calling value() on an
// error. A case that expects Help therefore still fails if its arguments are refused.
Launch parsed(std::vector<std::string_view> arguments) {
  const auto launch = parse_arguments(arguments);
  EXPECT_TRUE(launch) << (launch ? "" : launch.error());
  return launch ? launch.value() : Launch::Help;
}

TEST(CommandLine, EachOptionAsksForItsLaunch) {
  const struct {
    std::vector<std::string_view> arguments;
    Launch launch;
  } cases[] = {
      {{}, Launch::Show},
      {{"--background"}, Launch::Background},
      {{"--quit"}, Launch::Quit},
      {{"--help"}, Launch::Help},
      {{"-h"}, Launch::Help},
      // Said twice is said once; help wins over anything.
      {{"--quit", "--quit"}, Launch::Quit},
      {{"--background", "--help"}, Launch::Help},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.arguments), c.launch) << c.arguments.size();
}

TEST(CommandLine, RefusesWhatItDoesNotKnowInFrench) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string_view message;
  } cases[] = {
      {{"--hide"}, "option inconnue : --hide"},
      {{"--quit", "-x"}, "option inconnue : -x"},
      {{"journal.md"}, "argument inattendu : journal.md"},
      {{"--background", "--quit"}, "--background et --quit ne vont pas ensemble"},
      // An option's value glued on is no option of ours.
      {{"--quit=now"}, "option inconnue : --quit=now"},
  };
  for (const auto& c : cases) {
    const auto launch = parse_arguments(c.arguments);
    // Stops before error() is read from a launch that succeeded.
    ASSERT_FALSE(launch) << c.message;
    // Only the start is compared, so the message may go on with more text.
    EXPECT_TRUE(launch.error().starts_with(c.message)) << launch.error();
  }
}

TEST(CommandLine, UsageNamesEveryOption) {
  const auto text = kavelo::desktop::usage();
  for (const char* option : {"--background", "--quit"}) EXPECT_NE(text.find(option), std::string::npos) << option;
}

}  // namespace
