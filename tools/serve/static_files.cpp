#include "static_files.hpp"

#include <fstream>
#include <iterator>

#include "kavelo/web/media_type.hpp"
#include "kavelo/web/request_path.hpp"

namespace kavelo::serve {
namespace fs = std::filesystem;

std::optional<ServedFile> read_served_file(const fs::path& root,
                                           std::string_view url_path) {
  const auto relative = web::relative_file_for(url_path);
  if (!relative) return std::nullopt;

  std::error_code ec;
  // canonical() resolves every link, so a link that points out of the folder
  // is caught here rather than followed.
  const auto real = fs::canonical(root / *relative, ec);
  if (ec || !web::lies_within(root, real) || !fs::is_regular_file(real, ec)) {
    return std::nullopt;
  }

  std::ifstream in(real, std::ios::binary);
  if (!in) return std::nullopt;
  ServedFile file;
  file.body.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  file.media_type = web::media_type_for(real.native());
  return file;
}

}  // namespace kavelo::serve
