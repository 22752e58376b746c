#pragma once
// Turns the publication folder into the C++ source of the embedded table.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavelo/web/result.hpp"

namespace kavelo::desktop::gen {

struct SourceFile {
  std::string path;  // URL path, "/app/main.js"
  std::string bytes;
};

// Reads every listed file; a failure names each one that is missing, so one
// build tells everything that has to be fixed.
Result<std::vector<SourceFile>> read_publication(const std::filesystem::path& root,
                                                 std::span<const std::string_view> paths);

std::string brotli_compressed(std::string_view bytes);

// The first line of the generated source: a digest of the inputs, so that an
// unchanged folder leaves the table (and the build) alone.
std::string inputs_line(const std::vector<SourceFile>& files);

std::string table_source(const std::vector<SourceFile>& files);

}  // namespace kavelo::desktop::gen
