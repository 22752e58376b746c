#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host_settings.hpp"

namespace {

namespace fs = std::filesystem;
using kavelo::desktop::HostSettings;
using kavelo::desktop::Metadata;

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kavelo-host-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HostSettings, KeepInBackgroundIsOnAndStartAtLoginOffByDefault) {
  const HostSettings settings;
  EXPECT_TRUE(settings.keep_in_background);
  EXPECT_FALSE(settings.start_at_login);
}

TEST(HostSettings, TextReadsBackAsWritten) {
  for (const bool keep : {false, true}) {
    for (const bool login : {false, true}) {
      const auto back = kavelo::desktop::parse_settings(kavelo::desktop::settings_text({keep, login}));
      EXPECT_EQ(back.keep_in_background, keep);
      EXPECT_EQ(back.start_at_login, login);
    }
  }
}

TEST(HostSettings, WhatCannotBeReadKeepsItsDefault) {
  const struct {
    std::string_view text;
    bool keep;
    bool login;
  } cases[] = {
      {"", true, false},
      {"garder-en-arriere-plan=peut-être\nlancer-a-l-ouverture-de-session=true\n", true, true},
      {"\xff\xfe garbage\n=false\ngarder-en-arriere-plan\n", true, false},
      {"  garder-en-arriere-plan = false \r\n# lancer-a-l-ouverture-de-session=true\n", false, false},
      {"[Autre]\nclé-inconnue=false\ngarder-en-arriere-plan=false", false, false},
  };
  for (const auto& c : cases) {
    const auto settings = kavelo::desktop::parse_settings(c.text);
    EXPECT_EQ(settings.keep_in_background, c.keep) << c.text;
    EXPECT_EQ(settings.start_at_login, c.login) << c.text;
  }
}

TEST(HostSettings, FileInTheProgramsConfigFolderSavedWholeAndLoaded) {
  Folder home;
  const auto file = kavelo::desktop::settings_path(home.path, Metadata{});
  EXPECT_EQ(file, home.path / "com.quillane.kavelo" / "desktop.ini");
  EXPECT_TRUE(kavelo::desktop::load_settings(file).keep_in_background) << "missing: the defaults";
  ASSERT_TRUE(kavelo::desktop::save_settings(file, {false, true}));
  const auto back = kavelo::desktop::load_settings(file);
  EXPECT_FALSE(back.keep_in_background);
  EXPECT_TRUE(back.start_at_login);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << "nothing left beside it";
}

TEST(HostSettings, SavingWhereNoFolderCanBeMadeSaysSo) {
  Folder home;
  std::ofstream(home.path / "fichier") << "x";
  const auto saved = kavelo::desktop::save_settings(home.path / "fichier" / "desktop.ini", {});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("impossible"), std::string::npos);
}

TEST(ExecArgument, QuotesAndEscapesOnlyWhatTheSpecificationReserves) {
  const struct {
    std::string_view argument;
    std::string_view line;
  } cases[] = {
      {"/usr/local/bin/kavelo", "/usr/local/bin/kavelo"},
      {"/home/léa/Mes programmes/kavelo", "\"/home/léa/Mes programmes/kavelo\""},
      // Inside the quotes " ` $ \ take a backslash, which the key file doubles.
      {"/opt/a\"b$c`d\\e", "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\""},
      {"/opt/100%/kavelo", "/opt/100%%/kavelo"},
      {"/opt/it's/kavelo", "\"/opt/it's/kavelo\""},
  };
  for (const auto& c : cases) EXPECT_EQ(kavelo::desktop::exec_argument(c.argument), c.line) << c.argument;
}

TEST(Autostart, EntryStartsTheProgramHiddenAndRefusesAPathItCannotCarry) {
  const Metadata metadata;
  const auto entry = kavelo::desktop::autostart_entry(metadata, "/usr/local/bin/kavelo");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_TRUE(entry.value().starts_with("[Desktop Entry]\n"));
  EXPECT_NE(entry.value().find("\nExec=/usr/local/bin/kavelo --background\n"), std::string::npos) << entry.value();
  EXPECT_NE(entry.value().find("\nName=KAVELO\n"), std::string::npos);
  EXPECT_NE(entry.value().find("\nIcon=com.quillane.kavelo\n"), std::string::npos);
  EXPECT_FALSE(kavelo::desktop::autostart_entry(metadata, "kavelo"));
  EXPECT_FALSE(kavelo::desktop::autostart_entry(metadata, "/opt/deux\nlignes/kavelo"));
}

// The session's own checker reads it as the session would.
TEST(Autostart, EntryPassesDesktopFileValidateEvenForAnAwkwardPath) {
  Folder home;
  for (const char* program : {"/usr/local/bin/kavelo", "/home/léa/Mes \"programmes\" $1/100%/kavelo"}) {
    const auto entry = kavelo::desktop::autostart_entry(Metadata{}, program);
    ASSERT_TRUE(entry);
    const auto file = kavelo::desktop::autostart_path(home.path, Metadata{});
    EXPECT_EQ(file, home.path / "autostart" / "com.quillane.kavelo.desktop");
    ASSERT_TRUE(kavelo::desktop::write_autostart(file, &entry.value()));
    EXPECT_EQ(read(file), entry.value());
    const std::string command = std::string(DESKTOP_FILE_VALIDATE) + " '" + file.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
      EXPECT_EQ(pclose(pipe), 0) << output;
    }
    EXPECT_EQ(output, "") << program;
  }
}

TEST(Autostart, RemovingTakesTheEntryAwayAndIsNoFailureWhenAbsent) {
  Folder home;
  const auto file = kavelo::desktop::autostart_path(home.path, Metadata{});
  const std::string entry = "[Desktop Entry]\n";
  ASSERT_TRUE(kavelo::desktop::write_autostart(file, &entry));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(kavelo::desktop::write_autostart(file, nullptr));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(kavelo::desktop::write_autostart(file, nullptr));
}

}  // namespace
