// The table compiled into the program against the folder it was made from.

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "embedded_files.hpp"
#include "kavelo/web/media_type.hpp"
#include "kavelo/web/served_files.hpp"
#include "support/case_name.hpp"

namespace {

using kavelo::desktop::decompressed;
using kavelo::desktop::embedded_entries;
using kavelo::desktop::find_embedded;

// The folder's files as the test reads them itself, not through the code
// under test: every file, hidden ones apart.
std::vector<std::string> files_on_disk() {
  namespace fs = std::filesystem;
  const fs::path root(KAVELO_PUBLICATION);
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with('.')) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) paths.push_back("/" + it->path().lexically_relative(root).generic_string());
  }
  std::ranges::sort(paths);
  return paths;
}

// Equal, or where they first differ: files are too long to print whole.
testing::AssertionResult same_bytes(const std::string& embedded, const std::string& on_disk) {
  if (embedded == on_disk) return testing::AssertionSuccess();
  const auto [a, b] = std::ranges::mismatch(embedded, on_disk);
  return testing::AssertionFailure()
         << "embedded " << embedded.size() << " bytes, on disk " << on_disk.size()
         << " bytes, first difference at byte " << (a - embedded.begin())
         << " (rebuild if the file has just changed)";
}

std::string file_bytes(std::string_view url_path) {
  std::ifstream in(std::filesystem::path(KAVELO_PUBLICATION) / url_path.substr(1), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedFiles, HoldsEveryFileOfThePublicationFolderAndTheirList) {
  std::set<std::string> table;
  for (const auto& entry : embedded_entries()) table.insert(std::string(entry.path));
  std::set<std::string> expected;
  for (const auto& path : files_on_disk()) expected.insert(path);
  expected.insert(std::string(kavelo::web::kPrecachePath));
  EXPECT_EQ(table, expected) << "rebuild if a file has just been added or removed";
  EXPECT_GE(table.size(), 43u);  // the page, its 26 modules, its icons and the list
}

TEST(EmbeddedFiles, ThePrecacheListNamesEveryFileOfTheFolder) {
  const auto entry = find_embedded(kavelo::web::kPrecachePath);
  ASSERT_TRUE(entry);
  const auto bytes = decompressed(*entry);
  ASSERT_TRUE(bytes) << bytes.error();
  for (const auto& path : files_on_disk()) {
    EXPECT_NE(bytes.value().find("\"" + path + "\""), std::string::npos) << path << " not in the list";
  }
  EXPECT_EQ(entry->media_type, "application/json; charset=utf-8");
}

class EveryEmbeddedFile : public testing::TestWithParam<std::string> {};

TEST_P(EveryEmbeddedFile, RoundTripsByteForByteWithItsType) {
  const auto entry = find_embedded(GetParam());
  ASSERT_TRUE(entry) << GetParam();
  const auto bytes = decompressed(*entry);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(same_bytes(bytes.value(), file_bytes(GetParam())));
  EXPECT_EQ(entry->media_type, kavelo::web::media_type_for(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, EveryEmbeddedFile, testing::ValuesIn(files_on_disk()),
                         [](const auto& info) {
                           return kavelo::testing::case_name(info.param, info.index);
                         });

struct LookupCase {
  const char* target;
  const char* found;  // nullptr: nothing
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.target << " -> " << (c.found ? c.found : "(nothing)"); }

class FindEmbedded : public testing::TestWithParam<LookupCase> {};

TEST_P(FindEmbedded, FollowsThePathRules) {
  const auto entry = find_embedded(GetParam().target);
  if (!GetParam().found) {
    EXPECT_FALSE(entry) << GetParam().target << " gave " << entry->path;
  } else {
    ASSERT_TRUE(entry) << GetParam().target;
    EXPECT_EQ(entry->path, GetParam().found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindEmbedded,
    testing::Values(LookupCase{"/", "/index.html"},
                    LookupCase{"/index.html", "/index.html"},
                    LookupCase{"/index.html?v=hud", "/index.html"},
                    LookupCase{"/?v=week", "/index.html"},
                    LookupCase{"/app/main.js#x", "/app/main.js"},
                    LookupCase{"/app/%6Dain.js", "/app/main.js"},
                    LookupCase{"/version.json", "/version.json"},
                    LookupCase{"/sw.js", "/sw.js"},
                    LookupCase{"/icons/favicon.ico", "/icons/favicon.ico"},
                    LookupCase{"index.html", nullptr},
                    LookupCase{"/app/", nullptr},
                    LookupCase{"/app/../index.html", nullptr},
                    LookupCase{"/%2e%2e/index.html", nullptr},
                    LookupCase{"//index.html", nullptr},
                    LookupCase{"/app\\main.js", nullptr},
                    LookupCase{"/app/main.js%00", nullptr},
                    LookupCase{"/%zz", nullptr},
                    LookupCase{"/KAVELO-setup.exe", nullptr},
                    LookupCase{"/icons/kavelo.svg", nullptr}),
    [](const auto& info) { return kavelo::testing::case_name(info.param.target, info.index); });

}  // namespace
