#include "graphics_code.hpp"

#include <sys/mman.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace kavelo::desktop::gtk {

namespace {

std::string_view basename(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::uintptr_t hex(std::string_view s) {
  std::uintptr_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return ec == std::errc() && ptr == s.data() + s.size() ? v : 0;
}

// "Rss:   1234 kB" -> 1234 * 1024; -1 when the line is not `key`.
long long kb_field(std::string_view line, std::string_view key) {
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') return -1;
  auto rest = line.substr(key.size() + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  long long v = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  return ec == std::errc() ? v * 1024 : -1;
}

}  // namespace

bool is_graphics_code(std::string_view path) {
  auto name = basename(path);
  return name.starts_with("libLLVM") || name.starts_with("libgallium") ||
         (path.find("/dri/") != std::string_view::npos && name.ends_with("_dri.so"));
}

std::vector<CodeRange> releasable_ranges(std::string_view smaps,
                                         const std::function<bool(std::string_view)>& wanted) {
  std::vector<CodeRange> out;
  // The mapping being read, and whether it still qualifies.
  CodeRange current;
  bool candidate = false;
  long long anonymous = -1;
  auto close = [&] {
    if (candidate && anonymous == 0 && current.resident > 0) out.push_back(current);
    candidate = false;
  };
  std::size_t pos = 0;
  while (pos < smaps.size()) {
    auto nl = smaps.find('\n', pos);
    auto line = smaps.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? smaps.size() : nl + 1;
    // A mapping's header, "start-end perms offset dev inode   path", begins
    // with its address in lowercase hex; the other lines are "Field:   value".
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && !std::isupper(static_cast<unsigned char>(line[0]))) {
      close();
      std::istringstream words{std::string(line)};
      std::string range, perms, offset, dev, inode, path;
      words >> range >> perms >> offset >> dev >> inode;
      std::getline(words >> std::ws, path);
      auto dash = range.find('-');
      if (dash == std::string::npos) continue;
      current = CodeRange{hex(std::string_view(range).substr(0, dash)), hex(std::string_view(range).substr(dash + 1)), 0};
      anonymous = -1;
      // Private, never writable, backed by a file of the GL stack.
      candidate = perms.size() == 4 && perms[1] != 'w' && perms[3] == 'p' && inode != "0" && path.starts_with('/') &&
                  current.end > current.start && wanted(path);
      continue;
    }
    if (!candidate) continue;
    if (auto rss = kb_field(line, "Rss"); rss >= 0) current.resident = std::size_t(rss);
    if (auto anon = kb_field(line, "Anonymous"); anon >= 0) anonymous = anon;
  }
  close();
  return out;
}

std::size_t release_code(const std::function<bool(std::string_view)>& wanted) {
  std::ifstream in("/proc/self/smaps");
  if (!in) return 0;
  std::stringstream text;
  text << in.rdbuf();
  std::size_t released = 0;
  for (const auto& r : releasable_ranges(text.str(), wanted)) {
    // A private mapping without a page of its own: dropping its pages only
    // means reading them again from the file, should they ever be used.
    if (madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED) == 0) released += r.resident;
  }
  return released;
}

}  // namespace kavelo::desktop::gtk
