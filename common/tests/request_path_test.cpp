/*
 * Drives the four functions that take a request target down to a file in the served folder, each
 * through a table of inputs and wanted answers. Every table feeds a parameterised fixture whose
 * single TEST_P makes one call and compares the result, and case_name builds the listed name from
 * the case's text and index. The functions work on text alone, so the paths in the tables need not
 * exist on disk. One plain test chains decoding and mapping, because a path that looks harmless
 * while escaped must still be refused once decoded.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

#include "kavelo/web/request_path.hpp"
#include "support/case_name.hpp"

namespace {

using kavelo::web::lies_within;
using kavelo::web::percent_decoded;
using kavelo::web::relative_file_for;
using kavelo::web::without_query;

struct MapCase {
  const char* url_path;
  // nullopt stands for a refusal, which keeps it distinct from a path that maps to some text.
  std::optional<std::string> expected;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const MapCase& c, std::ostream* out) { *out << c.url_path << " -> " << c.expected.value_or("(refused)"); }

class RelativeFileFor : public testing::TestWithParam<MapCase> {};

TEST_P(RelativeFileFor, MapsOrRefuses) {
  // Both sides are optionals, so one comparison covers both outcomes: a refusal must equal nullopt
  // and an accepted path must match the whole file name.
  EXPECT_EQ(relative_file_for(GetParam().url_path), GetParam().expected)
      << "for " << GetParam().url_path;
}

// Dots are refused only when they make up a whole segment, so "c..d" and ".well-known" pass. The
// accented letters in "Été.txt" are UTF-8 bytes above 0x7f, outside the refused control
// characters.
INSTANTIATE_TEST_SUITE_P(
    Served, RelativeFileFor,
    testing::Values(MapCase{"/", "index.html"},
                    MapCase{"/index.html", "index.html"},
                    MapCase{"/app/main.js", "app/main.js"},
                    MapCase{"/icons/", "icons/index.html"},
                    MapCase{"/a.b/c..d", "a.b/c..d"},
                    MapCase{"/.well-known/x", ".well-known/x"},
                    MapCase{"/Été.txt", "Été.txt"}),
    [](const auto& info) { return kavelo::testing::case_name(info.param.url_path, info.index); });

// "/app/../index.html" would end up inside the folder and is refused all the same: segments are
// judged one by one, never resolved against each other. "//etc/passwd" fails on the empty segment
// that remains once the first slash is dropped.
INSTANTIATE_TEST_SUITE_P(
    Refused, RelativeFileFor,
    testing::Values(MapCase{"", std::nullopt},
                    MapCase{"index.html", std::nullopt},
                    MapCase{"/..", std::nullopt},
                    MapCase{"/../etc/passwd", std::nullopt},
                    MapCase{"/app/../../etc/passwd", std::nullopt},
                    MapCase{"/app/../index.html", std::nullopt},
                    MapCase{"/./index.html", std::nullopt},
                    MapCase{"//etc/passwd", std::nullopt},
                    MapCase{"/app//main.js", std::nullopt},
                    MapCase{"/..\\etc\\passwd", std::nullopt},
                    MapCase{"/app\\main.js", std::nullopt},
                    MapCase{"/a\nb", std::nullopt},
                    MapCase{"/a\x7f", std::nullopt}),
    [](const auto& info) { return kavelo::testing::case_name(info.param.url_path, info.index); });

struct DecodeCase {
  const char* text;
  std::optional<std::string> expected;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.text << " -> " << c.expected.value_or("(refused)"); }

class PercentDecoded : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecoded, DecodesOrRefuses) {
  // The result may hold "..": decoding judges only the escapes and leaves the shape of the path to
  // relative_file_for.
  EXPECT_EQ(percent_decoded(GetParam().text), GetParam().expected);
}

// Hex digits count in either case, and "+" stays a plus sign rather than becoming a space. "/%4"
// ends before its second digit, "/%zz" has no hex digits, and "%00" would put a NUL in the middle
// of a file name.
INSTANTIATE_TEST_SUITE_P(
    Table, PercentDecoded,
    testing::Values(DecodeCase{"/plain", "/plain"},
                    DecodeCase{"/%2e%2e/x", "/../x"},
                    DecodeCase{"/%2E%2E%2Fx", "/../x"},
                    DecodeCase{"/a%20b", "/a b"},
                    DecodeCase{"/%C3%A9", "/\xC3\xA9"},
                    DecodeCase{"/a+b", "/a+b"},
                    DecodeCase{"/%", std::nullopt},
                    DecodeCase{"/%4", std::nullopt},
                    DecodeCase{"/%zz", std::nullopt},
                    DecodeCase{"/a%00b", std::nullopt}),
    [](const auto& info) { return kavelo::testing::case_name(info.param.text, info.index); });

// Each input decodes without error, so the refusal has to come from the mapping.
// "/app%2f..%2f..%2fsecret" becomes "/app/../../secret", whose second segment is "..", while "%5c"
// yields a backslash and "/%2fetc" an empty first segment.
TEST(RequestPath, DecodedTraversalIsStillRefused) {
  for (const char* raw : {"/%2e%2e/secret", "/app%2f..%2f..%2fsecret",
                          "/%2e%2e%5csecret", "/%2fetc/passwd"}) {
    const auto decoded = percent_decoded(raw);
    // Has to be an ASSERT: the next line dereferences the optional, which must not be empty.
    ASSERT_TRUE(decoded) << raw;
    EXPECT_EQ(relative_file_for(*decoded), std::nullopt) << raw;
  }
}

// The expected text is a plain string here, since without_query has no way to refuse.
struct QueryCase {
  const char* target;
  const char* expected;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.target << " -> " << c.expected; }

class WithoutQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(WithoutQuery, KeepsOnlyThePath) {
  // without_query returns a string_view, so this compares characters and not the pointers stored
  // in the case.
  EXPECT_EQ(without_query(GetParam().target), GetParam().expected);
}

// The cut falls at whichever of "?" and "#" comes first. "?only" leaves an empty path, which
// relative_file_for would then refuse.
INSTANTIATE_TEST_SUITE_P(
    Table, WithoutQuery,
    testing::Values(QueryCase{"/index.html?v=hud", "/index.html"},
                    QueryCase{"/?v=week", "/"},
                    QueryCase{"/a#frag", "/a"},
                    QueryCase{"/a?b#c", "/a"},
                    QueryCase{"/plain", "/plain"},
                    QueryCase{"?only", ""}),
    [](const auto& info) { return kavelo::testing::case_name(info.param.target, info.index); });

struct WithinCase {
  const char* root;
  const char* candidate;
  bool inside;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const WithinCase& c, std::ostream* out) { *out << c.candidate << (c.inside ? " inside " : " outside ") << c.root; }

class LiesWithin : public testing::TestWithParam<WithinCase> {};

TEST_P(LiesWithin, ComparesWholeComponents) {
  EXPECT_EQ(lies_within(GetParam().root, GetParam().candidate), GetParam().inside)
      << GetParam().root << " ⊃ " << GetParam().candidate;
}

// "/srv/siteX" begins with the text of "/srv/site" but differs as a component, which a plain
// prefix test would miss. The root counts as inside itself, and a trailing slash on it changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, LiesWithin,
    testing::Values(WithinCase{"/srv/site", "/srv/site/index.html", true},
                    WithinCase{"/srv/site", "/srv/site/app/main.js", true},
                    WithinCase{"/srv/site/", "/srv/site/index.html", true},
                    WithinCase{"/srv/site", "/srv/site", true},
                    WithinCase{"/srv/site", "/srv/siteX/index.html", false},
                    WithinCase{"/srv/site", "/srv/sit", false},
                    WithinCase{"/srv/site", "/srv", false},
                    WithinCase{"/srv/site", "/etc/passwd", false},
                    WithinCase{"/", "/etc/passwd", true}),
    [](const auto& info) {
      // Naming both paths tells apart the cases that share a root. The index in front keeps names
      // unique, which the test framework requires, even when two texts turn into the same
      // underscores.
      return kavelo::testing::case_name(
          std::string(info.param.root) + "_in_" + info.param.candidate, info.index);
    });

}  // namespace
