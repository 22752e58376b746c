#pragma once
// The code of the GL stack that the program maps and never runs.
//
// WebKit opens an EGL display in each of its processes even with hardware
// acceleration off, which makes Mesa load its driver and, with it, LLVM: tens
// of MiB of library pages touched once while they load (their constructors)
// and never again, since nothing is drawn through GL. A hidden program gives
// those pages back. Only pages the process never wrote go, so nothing is lost:
// were the code ever run, its pages come back from the file.
//
// Shared by the program and the module its web processes load.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kavelo::desktop::gtk {

struct CodeRange {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::size_t resident = 0;  // bytes, as the kernel counted them
};

// Whether a mapped file belongs to the GL stack: LLVM, Mesa's drivers.
bool is_graphics_code(std::string_view path);

// The ranges of `smaps` (the text of /proc/<pid>/smaps) whose file `wanted`
// accepts, that are mapped without write access and hold no page of their
// own (no copy-on-write page: what the file holds is what they hold), and
// that have pages resident.
std::vector<CodeRange> releasable_ranges(std::string_view smaps,
                                         const std::function<bool(std::string_view)>& wanted = is_graphics_code);

// Gives back this process's resident pages of those ranges; returns the bytes
// they held.
std::size_t release_code(const std::function<bool(std::string_view)>& wanted = is_graphics_code);

}  // namespace kavelo::desktop::gtk
