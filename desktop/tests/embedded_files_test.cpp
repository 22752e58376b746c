// The table compiled into the program against the folder it was made from.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "embedded_files.hpp"
#include "embedded_paths.hpp"
#include "kavelo/web/media_type.hpp"
#include "support/case_name.hpp"

namespace {

using kavelo::desktop::decompressed;
using kavelo::desktop::embedded_entries;
using kavelo::desktop::find_embedded;
using kavelo::desktop::kEmbeddedPaths;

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

TEST(EmbeddedFiles, HoldsExactlyTheListedPaths) {
  std::set<std::string_view> table;
  for (const auto& entry : embedded_entries()) table.insert(entry.path);
  const std::set<std::string_view> listed(kEmbeddedPaths.begin(), kEmbeddedPaths.end());
  EXPECT_EQ(table, listed);
  EXPECT_EQ(embedded_entries().size(), 42u);
}

class EveryEmbeddedFile : public testing::TestWithParam<std::string_view> {};

TEST_P(EveryEmbeddedFile, RoundTripsByteForByteWithItsType) {
  const auto entry = find_embedded(GetParam());
  ASSERT_TRUE(entry) << GetParam();
  const auto bytes = decompressed(*entry);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(same_bytes(bytes.value(), file_bytes(GetParam())));
  EXPECT_EQ(entry->media_type, kavelo::web::media_type_for(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, EveryEmbeddedFile, testing::ValuesIn(kEmbeddedPaths),
                         [](const auto& info) {
                           return kavelo::testing::case_name(info.param, info.index);
                         });

struct LookupCase {
  const char* target;
  const char* found;  // nullptr: nothing
};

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
