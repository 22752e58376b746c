/*
 * Checks from a table of header values whether accepts_brotli finds Brotli acceptable to the
 * client. Each row runs as its own test, and the header text and row index go to case_name to form
 * the test's name.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "kavelo/web/accept_encoding.hpp"
#include "support/case_name.hpp"

namespace {

struct EncodingCase {
  const char* header;
  bool brotli;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const EncodingCase& c, std::ostream* out) { *out << "Accept-Encoding: " << c.header << " -> " << (c.brotli ? "br" : "no br"); }

class AcceptsBrotli : public testing::TestWithParam<EncodingCase> {};

TEST_P(AcceptsBrotli, ReadsTheListAndQualities) {
  EXPECT_EQ(kavelo::web::accepts_brotli(GetParam().header), GetParam().brotli)
      << GetParam().header;
}

// An entry for br outranks the wildcard: "*, br;q=0" is refused although "*" alone is accepted. A
// quality of 0 or 0.0 refuses, and so does one that is not a number. Names match whole and in any
// case, so "BR" counts but "brotli" and "xbr" do not.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptsBrotli,
    testing::Values(EncodingCase{"gzip, deflate, br", true},
                    EncodingCase{"br", true},
                    EncodingCase{"BR", true},
                    EncodingCase{" gzip ,br ", true},
                    EncodingCase{"br;q=0.5, gzip", true},
                    EncodingCase{"br; q=1.0", true},
                    EncodingCase{"*", true},
                    EncodingCase{"gzip, *;q=0.1", true},
                    EncodingCase{"", false},
                    EncodingCase{"gzip, deflate", false},
                    EncodingCase{"identity", false},
                    EncodingCase{"br;q=0", false},
                    EncodingCase{"br;q=0.0, gzip", false},
                    EncodingCase{"*, br;q=0", false},
                    EncodingCase{"*;q=0", false},
                    EncodingCase{"brotli", false},
                    EncodingCase{"xbr", false},
                    EncodingCase{"br;q=abc", false}),
    [](const auto& info) { return kavelo::testing::case_name(info.param.header, info.index); });

}  // namespace
