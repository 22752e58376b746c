/*
 * Checks the configuration the program starts from and the scripts it injects into its pages. The
 * window tests build a configuration for "linux" and test its windows against the embedded files
 * and against their own sizes. The script tests search the generated text for exact fragments, so
 * a change of quoting or spacing in a script fails them too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "app_config.hpp"
#include "embedded_files.hpp"

namespace {

using kavelo::desktop::application_config;
using kavelo::desktop::bridge_script;
using kavelo::desktop::picture_in_picture_script;

TEST(AppConfig, OnlyThePrimaryWindowIsVisibleAndItEndsTheRun) {
  const auto config = application_config("linux");
  // Counting comes first because find_if below stops at the first match and would not notice a
  // second primary window.
  const auto primaries = std::ranges::count_if(config.windows, [](const auto& w) { return w.primary; });
  const auto visible = std::ranges::count_if(config.windows, [](const auto& w) { return w.visible; });
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(visible, 1);
  const auto main = std::ranges::find_if(config.windows, [](const auto& w) { return w.primary; });
  // Must be an ASSERT: the lines after it dereference `main`, which would be the end iterator if
  // no window were primary.
  ASSERT_NE(main, config.windows.end());
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->title, config.metadata.product);
}

TEST(AppConfig, EveryWindowLoadsAnEmbeddedPage) {
  for (const auto& window : application_config("linux").windows) {
    std::string path(1, '/');  // appended, not "/" + string: GCC 12 sees a false overlap (-Wrestrict)
    path += window.path;
    EXPECT_TRUE(kavelo::desktop::find_embedded(path)) << window.path;
  }
  // The window icon is looked up in the same embedded table as the pages, so its configured value
  // has to be a path that table knows.
  EXPECT_TRUE(kavelo::desktop::find_embedded(application_config("linux").metadata.window_icon));
}

TEST(AppConfig, MinimumSizeNeverExceedsTheOpeningSize) {
  for (const auto& window : application_config("linux").windows) {
    // A window without a minimum has nothing to compare. Equal sizes pass.
    if (!window.minimum) continue;
    EXPECT_LE(window.minimum->width, window.size.width) << window.label;
    EXPECT_LE(window.minimum->height, window.size.height) << window.label;
  }
}

TEST(BridgeScript, DefinesBothMarksWithPlatformAndVersion) {
  const kavelo::desktop::Metadata metadata;
  // Both platform names go through the same checks, so the name found in the script must come from
  // the argument and cannot be fixed text.
  for (const char* platform : {"linux", "windows"}) {
    const auto script = bridge_script(metadata, platform, "0123abcd");
    EXPECT_NE(script.find("'__KAVELO_HOTE__'"), std::string::npos);
    EXPECT_NE(script.find("'__KAVELO_PONT__'"), std::string::npos);
    EXPECT_NE(script.find(std::string("plateforme: '") + platform + "'"), std::string::npos);
    EXPECT_NE(script.find(std::string("version: '") + std::string(metadata.version) + "'"),
              std::string::npos);
  }
}

TEST(BridgeScript, CarriesTheSettingsChannelAndThisRunsTokenOnly) {
  // Two configurations are built in one process, so a token computed once and kept for the whole
  // process would fail the comparison below.
  const auto first = application_config("linux");
  const auto second = application_config("linux");
  EXPECT_EQ(first.bridge_token.size(), 32u);
  // Together with the size check, this pins the token to 32 lower-case hexadecimal digits, which
  // can sit between single quotes in the script without escaping.
  EXPECT_EQ(first.bridge_token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.bridge_token, second.bridge_token) << "a token drawn afresh at each start";
  EXPECT_NE(first.bridge_script.find("const jeton = '" + first.bridge_token + "'"), std::string::npos);
  EXPECT_NE(first.bridge_script.find("messageHandlers?.['" + std::string(kavelo::desktop::kSettingsChannel) + "']"),
            std::string::npos);
  // Nothing else of the program's pages carries it.
  EXPECT_EQ(first.window_names_script.find(first.bridge_token), std::string::npos);
  // The token belongs in the bridge script alone; these two scripts are searched to show that it
  // has not spread.
  EXPECT_EQ(first.picture_in_picture_script.find(first.bridge_token), std::string::npos);
}

// The type check reads the file; the web view must get exactly what it read
// (template literals, semicolons and backslashes included).
TEST(PictureInPictureScript, IsTheScriptFileByteForByte) {
  // Binary mode keeps line ends untranslated, which a byte-for-byte comparison needs.
  std::ifstream file(KAVELO_PIP_SCRIPT, std::ios::binary);
  ASSERT_TRUE(file) << KAVELO_PIP_SCRIPT;
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Without this, an empty file and an empty script would compare equal and the test would pass.
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(picture_in_picture_script(), source);
}

}  // namespace
