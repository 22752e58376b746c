/*
 * Reads the listed files into memory, then renders them as one C++ source: a Brotli-compressed
 * char array for each file, and a constexpr table whose rows point at those arrays. main()
 * compares inputs_line with the first line of the existing output and calls table_source, where
 * the slow compression happens, only when they differ. Both walk the same vector, so the order of
 * the files counts in the digest and sets the index that ties kFileN to its row.
 */
#include "table_writer.hpp"

#include <brotli/encode.h>

#include <cstdint>
#include <fstream>
#include <iterator>

#include "kavelo/web/media_type.hpp"

namespace kavelo::desktop::gen {
namespace fs = std::filesystem;

namespace detail {

// Every byte as a three-digit octal escape: unambiguous whatever follows it,
// and plain ASCII for any compiler.
void append_literal(std::string& out, std::string_view bytes) {
  constexpr std::size_t kPerLine = 40;
  // The declaration opened by table_source needs an initializer even for no bytes, hence an empty
  // literal.
  if (bytes.empty()) {
    out += "    \"\"\n";
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); i += kPerLine) {
    out += "    \"";
    // Unsigned, so that the shift of a byte from 0x80 up cannot give a negative digit: 0xE9 splits
    // into 3, 5, 1 and is written \351.
    for (const unsigned char c : bytes.substr(i, kPerLine)) {
      const char escape[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      out.append(escape, sizeof escape);
    }
    out += "\"\n";
  }
}

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace detail

Result<std::vector<SourceFile>> read_publication(const fs::path& root,
                                                 std::span<const std::string_view> paths) {
  std::vector<SourceFile> files;
  std::string missing;
  for (const auto path : paths) {
    // The leading slash has to go: joined to an absolute path, root would be dropped altogether.
    // An empty path would make substr throw.
    const auto on_disk = root / fs::path(path.substr(1));
    std::ifstream in(on_disk, std::ios::binary);
    std::error_code ec;
    // Opening a directory can succeed on some systems, so the type is tested too; the error code
    // keeps that test from throwing.
    if (!in || !fs::is_regular_file(on_disk, ec)) {
      missing += "\n  " + on_disk.string();
      continue;
    }
    files.push_back({std::string(path), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  if (!missing.empty()) {
    return Failure{"le programme embarque les " + std::to_string(paths.size()) +
                   " fichiers de la page ; introuvable(s) :" + missing};
  }
  return files;
}

std::string brotli_compressed(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  // size holds the capacity on entry and the written length on return. A failed compression gives
  // an empty string.
  const bool done = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  // The bound above is the encoder's own worst case: it cannot fail on size.
  out.resize(done ? size : 0);
  return out;
}

std::string inputs_line(const std::vector<SourceFile>& files) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const auto& file : files) {
    hash = detail::fnv1a(hash, file.path);
    // The length marks the split between path and contents: "/a" holding "b" hashes as "/a1b",
    // "/ab" holding nothing as "/ab0".
    hash = detail::fnv1a(hash, std::to_string(file.bytes.size()));
    hash = detail::fnv1a(hash, file.bytes);
  }
  std::string hex(16, '0');
  // Filled from the right, lowest four bits first, so leading zeros stay: 0x2f ends as
  // 000000000000002f.
  for (auto digit = hex.rbegin(); digit != hex.rend(); ++digit, hash >>= 4) *digit = "0123456789abcdef"[hash & 0xf];
  return "// kavelo-embed inputs " + hex;
}

std::string table_source(const std::vector<SourceFile>& files) {
  std::string out = inputs_line(files) + "\n";
  out +=
      "// Generated at build time from .publication by kavelo-embed; not to be edited.\n"
      "#include <array>\n\n"
      "#include \"embedded_table.hpp\"\n\n"
      "namespace kavelo::desktop {\n"
      "namespace {\n\n";
  std::vector<std::size_t> compressed_sizes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto packed = brotli_compressed(files[i].bytes);
    compressed_sizes.push_back(packed.size());
    out += "// " + files[i].path + "\n";
    out += "constexpr char kFile" + std::to_string(i) + "[] =\n";
    detail::append_literal(out, packed);
    out += ";\n\n";
  }
  out += "constexpr std::array<EmbeddedEntry, " + std::to_string(files.size()) + "> kEntries{{\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The compressed length is written out because the array has a terminating zero added and may
    // hold zero bytes of its own, so it cannot be measured from the pointer.
    out += "    {\"" + files[i].path + "\", \"" +
           std::string(web::media_type_for(files[i].path)) + "\", {kFile" + std::to_string(i) +
           ", " + std::to_string(compressed_sizes[i]) + "}, " +
           std::to_string(files[i].bytes.size()) + "},\n";
  }
  out +=
      "}};\n\n"
      "}  // namespace\n\n"
      "std::span<const EmbeddedEntry> embedded_entries() { return kEntries; }\n\n"
      "}  // namespace kavelo::desktop\n";
  return out;
}

}  // namespace kavelo::desktop::gen
