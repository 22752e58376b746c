// kavelo-embed PUBLICATION OUTPUT: writes the embedded table's C++ source,
// with every file of the folder and the service worker's list of them.
// Leaves OUTPUT untouched when its inputs have not changed, so that the
// program is not rebuilt for nothing.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "kavelo/web/served_files.hpp"
#include "table_writer.hpp"

namespace fs = std::filesystem;
namespace gen = kavelo::desktop::gen;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage : kavelo-embed DOSSIER_PUBLICATION SORTIE.cpp\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];

  const auto paths = kavelo::web::served_paths(root);
  if (!paths) {
    std::cerr << "kavelo-embed : " << paths.error() << '\n';
    return 1;
  }
  // Without its page the program would open an empty window.
  if (std::ranges::find(paths.value(), "/index.html") == paths.value().end()) {
    std::cerr << "kavelo-embed : " << (root / "index.html").string() << " introuvable : ce n'est pas le dossier de la page\n";
    return 1;
  }
  const std::vector<std::string_view> wanted(paths.value().begin(), paths.value().end());
  auto files = gen::read_publication(root, wanted);
  if (!files) {
    std::cerr << "kavelo-embed : " << files.error() << '\n';
    return 1;
  }
  files.value().push_back({std::string(kavelo::web::kPrecachePath), kavelo::web::precache_json(paths.value())});
  const auto first_line = gen::inputs_line(files.value());
  {
    std::ifstream existing(output);
    std::string line;
    if (existing && std::getline(existing, line) && line == first_line) return 0;
  }

  const auto temporary = fs::path(output.string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << gen::table_source(files.value());
    if (!out.flush()) {
      std::cerr << "kavelo-embed : écriture impossible de " << temporary << '\n';
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "kavelo-embed : " << output << " : " << ec.message() << '\n';
    return 1;
  }
  return 0;
}
