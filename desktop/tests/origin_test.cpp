#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "origin.hpp"
#include "support/case_name.hpp"

namespace {

using kavelo::desktop::answer;
using kavelo::desktop::OriginRequest;

std::string file_bytes(const char* relative) {
  std::ifstream in(std::filesystem::path(KAVELO_PUBLICATION) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct StatusCase {
  const char* method;
  const char* host;
  const char* target;
  int status;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.method << " http://" << c.host << c.target << " -> " << c.status; }

class OriginAnswer : public testing::TestWithParam<StatusCase> {};

TEST_P(OriginAnswer, GivesTheStatus) {
  const auto& c = GetParam();
  const auto response = answer({.method = c.method, .host = c.host, .target = c.target});
  EXPECT_EQ(response.status, c.status) << c.method << " " << c.host << c.target;
  if (c.status != 200) {
    EXPECT_FALSE(response.brotli);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginAnswer,
    testing::Values(StatusCase{"GET", "kavelo.localhost", "/", 200},
                    StatusCase{"GET", "kavelo.localhost:80", "/index.html?v=hud", 200},
                    StatusCase{"HEAD", "kavelo.localhost", "/styles.css", 200},
                    StatusCase{"GET", "kavelo.localhost", "/nope.js", 404},
                    StatusCase{"GET", "kavelo.localhost", "/../etc/passwd", 404},
                    StatusCase{"POST", "kavelo.localhost", "/index.html", 405},
                    StatusCase{"PUT", "kavelo.localhost", "/version.json", 405},
                    StatusCase{"GET", "kavelo.localhost:8080", "/", 502},
                    StatusCase{"GET", "example.org", "/", 502},
                    StatusCase{"GET", "localhost", "/", 502},
                    StatusCase{"GET", "127.0.0.1", "/index.html", 502},
                    StatusCase{"GET", "kavelo.localhost.example.org", "/", 502}),
    [](const auto& info) {
      return kavelo::testing::case_name(
          std::string(info.param.method) + " " + info.param.host + info.param.target, info.index);
    });

TEST(OriginAnswer, PlainBytesWithoutBrotli) {
  const auto response = answer({.method = "GET", .host = "kavelo.localhost", .target = "/version.json",
                                .accept_encoding = "gzip, deflate"});
  ASSERT_EQ(response.status, 200);
  EXPECT_FALSE(response.brotli);
  EXPECT_EQ(response.media_type, "application/json; charset=utf-8");
  EXPECT_EQ(response.body, file_bytes("version.json"));
}

TEST(OriginAnswer, StoredBrotliWhenAccepted) {
  const auto response = answer({.method = "GET", .host = "kavelo.localhost", .target = "/?v=focus",
                                .accept_encoding = "gzip, deflate, br"});
  ASSERT_EQ(response.status, 200);
  ASSERT_TRUE(response.brotli);
  const auto page = file_bytes("index.html");
  std::string out(page.size() + 16, '\0');
  std::size_t size = out.size();
  ASSERT_EQ(BrotliDecoderDecompress(response.body.size(),
                                    reinterpret_cast<const std::uint8_t*>(response.body.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  EXPECT_EQ(out, page);
}

}  // namespace
