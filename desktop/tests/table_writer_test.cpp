/*
 * Checks the code that turns a publication folder into a C++ table of embedded files, first
 * function by function and then as a whole program. The function tests cover a Brotli round trip,
 * the reading of listed files, the line that identifies a set of inputs, and the generated source.
 * The EmbedProgram tests run the built binary as a child process and judge it by its exit code,
 * its error text and the file it writes. Folders made for a test are temporary, so no test depends
 * on what another one left.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "support/case_name.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "table_writer.hpp"

namespace {

namespace gen = kavelo::desktop::gen;
using kavelo::testing::TempDir;

// `size` must be at least the decoded length, since the one-shot decoder fails when its output
// buffer is too small. `out_size` goes in as the capacity and comes back as the count written, so
// the final resize exposes a short result to the caller's comparison.
std::string brotli_decoded(std::string_view packed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t out_size = out.size();
  const auto status = BrotliDecoderDecompress(
      packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &out_size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_EQ(status, BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(out_size);
  return out;
}

// The fixed seed gives the same bytes on every run, so a failure can be reproduced. Each byte is
// the low eight bits of one draw.
std::string random_bytes(std::size_t n) {
  std::mt19937 engine(42);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(engine() & 0xff);
  return bytes;
}

struct Sample {
  const char* name;
  std::string bytes;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const Sample& c, std::ostream* out) { *out << c.name << " (" << c.bytes.size() << " bytes)"; }

class BrotliCompressed : public testing::TestWithParam<Sample> {};

TEST_P(BrotliCompressed, DecodesBackToTheSameBytes) {
  const auto packed = gen::brotli_compressed(GetParam().bytes);
  // Holds for the empty sample too: a valid Brotli stream takes at least one byte even when it
  // encodes nothing.
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(brotli_decoded(packed, GetParam().bytes.size()), GetParam().bytes);
}

// The explicit length of 6 keeps the zero bytes, where a plain literal would stop after "a". Each
// sample's name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, BrotliCompressed,
    testing::Values(Sample{"empty", ""},
                    Sample{"text", "<!doctype html><html lang=\"fr\">Été · ◉ HUD</html>"},
                    Sample{"nul_bytes", std::string("a\0b\0\0c", 6)},
                    Sample{"random", random_bytes(70000)},
                    Sample{"repetitive", std::string(300000, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPublication, ReadsEveryListedFileInOrder) {
  TempDir root;
  root.write("index.html", "page");
  root.write("app/main.js", std::string("js\0bytes", 8));
  // The listed paths start with a slash yet are found under the root. Their order is the reverse
  // of the writes above, and the result must follow the list.
  const std::array<std::string_view, 2> paths{"/app/main.js", "/index.html"};
  const auto files = gen::read_publication(root.path(), paths);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files.value().size(), 2u);
  EXPECT_EQ(files.value()[0].path, "/app/main.js");
  EXPECT_EQ(files.value()[0].bytes, std::string("js\0bytes", 8));
  EXPECT_EQ(files.value()[1].path, "/index.html");
  EXPECT_EQ(files.value()[1].bytes, "page");
}

TEST(ReadPublication, NamesEveryMissingFile) {
  TempDir root;
  root.write("index.html", "page");
  std::filesystem::create_directories(root.path() / "app/hud.js");  // a folder is no file
  const std::array<std::string_view, 4> paths{"/index.html", "/app/main.js", "/app/hud.js", "/sw.js"};
  const auto files = gen::read_publication(root.path(), paths);
  ASSERT_FALSE(files);
  // One error must name all three unreadable paths, not just the first, and leave out the page,
  // which could be read.
  for (const char* name : {"app/main.js", "app/hud.js", "sw.js"}) {
    EXPECT_NE(files.error().find(name), std::string::npos) << files.error();
  }
  EXPECT_EQ(files.error().find("index.html"), std::string::npos) << files.error();
}

TEST(InputsLine, ChangesWithAnyByteOrName) {
  const std::vector<gen::SourceFile> base{{"/a.js", "un"}, {"/b.css", "deux"}};
  auto renamed = base;
  renamed[0].path = "/c.js";
  auto edited = base;
  edited[1].bytes = "deuX";
  // Both splits join to "undeux" ("un" + "deux", "und" + "eux"), so a digest of the joined
  // contents alone would not tell them apart.
  auto moved_boundary = base;  // same concatenated bytes, split differently
  moved_boundary[0].bytes = "und";
  moved_boundary[1].bytes = "eux";
  EXPECT_EQ(gen::inputs_line(base), gen::inputs_line(base));
  EXPECT_NE(gen::inputs_line(base), gen::inputs_line(renamed));
  EXPECT_NE(gen::inputs_line(base), gen::inputs_line(edited));
  EXPECT_NE(gen::inputs_line(base), gen::inputs_line(moved_boundary));
}

TEST(TableSource, ListsEachFileWithItsTypeAndSize) {
  const std::vector<gen::SourceFile> files{{"/index.html", "<p>x</p>"},
                                           {"/icons/icon-16.png", "\x89PNG"}};
  const auto source = gen::table_source(files);
  EXPECT_TRUE(source.starts_with(gen::inputs_line(files) + "\n"));
  EXPECT_NE(source.find("{\"/index.html\", \"text/html; charset=utf-8\", {kFile0, "), std::string::npos);
  // 8 is the uncompressed length of "<p>x</p>": 3 + 1 + 4. The PNG sample has only 4 bytes, so its
  // size cannot satisfy this check.
  EXPECT_NE(source.find("}, 8},"), std::string::npos);
  EXPECT_NE(source.find("{\"/icons/icon-16.png\", \"image/png\", {kFile1, "), std::string::npos);
  EXPECT_NE(source.find("std::array<EmbeddedEntry, 2>"), std::string::npos);
}

TEST(EmbedProgram, RefusesAFolderWithoutThePage) {
  TempDir root;
  root.write("app/main.js", "js");
  const auto output = root.path() / "table.cpp";
  const auto run = kavelo::testing::run_to_end(
      {KAVELO_EMBED_BINARY, root.path().string(), output.string()});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("index.html"), std::string::npos) << run.err;
  // A refused run must leave no output behind that a later build step could pick up.
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST(EmbedProgram, EmbedsEveryFileOfTheFolderAndTheirList) {
  TempDir root;
  root.write("index.html", "page");
  root.write("app/nouveau.js", "export {};");
  root.write("icons/rare.png", "\x89PNG");
  // Hidden entries are tried both ways: a visible name inside a dot folder, and a dot file inside
  // a visible folder.
  root.write(".cache/x.js", "hidden");
  root.write("app/.brouillon.js", "hidden");
  const auto output = root.path() / "table.cpp";
  const auto run = kavelo::testing::run_to_end(
      {KAVELO_EMBED_BINARY, root.path().string(), output.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::ifstream in(output);
  const std::string source{std::istreambuf_iterator<char>(in), {}};
  for (const char* path : {"/index.html", "/app/nouveau.js", "/icons/rare.png", "/precache.json"}) {
    EXPECT_NE(source.find(std::string("{\"") + path + "\""), std::string::npos) << path;
  }
  EXPECT_EQ(source.find("brouillon"), std::string::npos);
  EXPECT_EQ(source.find(".cache"), std::string::npos);
  // Three visible files plus /precache.json, which the program adds itself as it is not in the
  // folder, make 4.
  EXPECT_NE(source.find("std::array<EmbeddedEntry, 4>"), std::string::npos);
}

TEST(EmbedProgram, LeavesAnUpToDateTableUntouched) {
  TempDir build;
  const auto output = build.path() / "table.cpp";
  const auto first = kavelo::testing::run_to_end({KAVELO_EMBED_BINARY, KAVELO_PUBLICATION, output.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto written = std::filesystem::last_write_time(output);
  // Set back an hour so that a rewrite shows: two quick runs could otherwise leave equal times on
  // a file system with coarse timestamps.
  std::filesystem::last_write_time(output, written - std::chrono::hours(1));
  const auto second = kavelo::testing::run_to_end({KAVELO_EMBED_BINARY, KAVELO_PUBLICATION, output.string()});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(std::filesystem::last_write_time(output), written - std::chrono::hours(1));
}

}  // namespace
