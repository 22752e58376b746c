/*
 * Checks the listing of the served folder against real files in temporary folders, then the JSON
 * text made from such a list. The listing tests read error() only when the result holds a failure,
 * and value() only after an ASSERT has shown success.
 */
#include "kavelo/web/served_files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using kavelo::testing::TempDir;
using kavelo::web::precache_json;
using kavelo::web::served_paths;

TEST(ServedPaths, EveryFileSortedHiddenOnesApart) {
  TempDir root;
  root.write("index.html", "page");
  root.write("app/main.js", "js");
  root.write("app/z/deep.js", "js");
  root.write("icons/icon-16.png", "png");
  root.write(".git/HEAD", "ref");
  root.write("app/.main.js.swp", "editor");
  root.write("precache.json", "[]");  // the list is never one of its own entries
  // A folder without files must leave no trace, because only regular files are listed.
  std::filesystem::create_directories(root.path() / "vide");
  const auto paths = served_paths(root.path());
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths.value(), (std::vector<std::string>{"/app/main.js", "/app/z/deep.js", "/icons/icon-16.png",
                                                     "/index.html"}));
}

TEST(ServedPaths, AMissingFolderIsSaidSo) {
  TempDir root;
  // This folder is never created, so the failure message has to name it.
  const auto paths = served_paths(root.path() / "absent");
  ASSERT_FALSE(paths);
  EXPECT_NE(paths.error().find("absent"), std::string::npos) << paths.error();
}

TEST(PrecacheJson, AnArrayOfThePathsInTheirOrder) {
  EXPECT_EQ(precache_json({}), "[\n]\n");
  EXPECT_EQ(precache_json({"/index.html", "/app/main.js"}), "[\n  \"/index.html\",\n  \"/app/main.js\"\n]\n");
  // The path holds a quote and a backslash, and each must come out with a backslash in front.
  EXPECT_EQ(precache_json({"/a\"b\\c.js"}), "[\n  \"/a\\\"b\\\\c.js\"\n]\n");
}

}  // namespace
