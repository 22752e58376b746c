// Which pages the hidden program gives back: read from a fixture of smaps,
// then for real, on a file this test maps and reads.

#include "graphics_code.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kavelo::desktop::gtk {
namespace {

// Each mapping: its header, then the fields that matter here.
std::string mapping(const std::string& header, int rss_kb, int anonymous_kb) {
  return header + "\nSize:  64 kB\nRss:   " + std::to_string(rss_kb) + " kB\nPss:   1 kB\nAnonymous:   " +
         std::to_string(anonymous_kb) + " kB\nVmFlags: rd ex mr mw me\n";
}

TEST(GraphicsCode, OnlyUnwrittenReadOnlyPagesOfTheGlStack) {
  const std::string llvm = "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1";
  const std::string smaps =
      mapping("7f0000000000-7f0000010000 r-xp 00000000 08:01 1234   " + llvm, 60, 0) +
      // relocated, then made read-only: pages of its own, never dropped
      mapping("7f0000010000-7f0000020000 r--p 00010000 08:01 1234   " + llvm, 64, 64) +
      mapping("7f0000020000-7f0000030000 rw-p 00020000 08:01 1234   " + llvm, 8, 8) +
      mapping("7f0000030000-7f0000040000 r--p 00000000 08:01 99     /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", 12, 0) +
      // nothing resident: nothing to do
      mapping("7f0000040000-7f0000050000 r-xp 00000000 08:01 99     /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", 0, 0) +
      // WebKit's own code stays: it draws the page
      mapping("7f0000050000-7f0000060000 r-xp 00000000 08:01 77     /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0", 64, 0) +
      mapping("7f0000060000-7f0000070000 r-xs 00000000 08:01 55     /usr/lib/x86_64-linux-gnu/libgallium-24.so", 64, 0) +
      mapping("7f0000070000-7f0000080000 r--p 00000000 00:00 0      [anon:libLLVM]", 64, 0) +
      mapping("7ffd00000000-7ffd00001000 r-xp 00000000 00:00 0      [vdso]", 4, 0);
  auto ranges = releasable_ranges(smaps);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, 0x7f0000000000u);
  EXPECT_EQ(ranges[0].end, 0x7f0000010000u);
  EXPECT_EQ(ranges[0].resident, 60u * 1024);
  EXPECT_EQ(ranges[1].start, 0x7f0000030000u);
  EXPECT_EQ(ranges[1].resident, 12u * 1024);
}

TEST(GraphicsCode, WhatBelongsToTheGlStack) {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "/usr/lib/x86_64-linux-gnu/libLLVM.so.19.1",
                           "/usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so", "/usr/lib/x86_64-linux-gnu/libgallium-24.2.8.so"})
    EXPECT_TRUE(is_graphics_code(path)) << path;
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0", "/usr/lib/x86_64-linux-gnu/libEGL.so.1",
                           "/home/p/dri/notes_dri.so.txt", "/usr/lib/x86_64-linux-gnu/libgtk-3.so.0"})
    EXPECT_FALSE(is_graphics_code(path)) << path;
}

// Resident bytes of the mapping that starts at `at`, from this process's smaps.
long resident_at(const void* at) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  char head[32];
  std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(at));
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) == 0) inside = true;
    else if (inside && line.rfind("Rss:", 0) == 0) return std::atol(line.c_str() + 4) * 1024;
  }
  return -1;
}

TEST(GraphicsCode, PagesGoAndComeBackFromTheFile) {
  char name[] = "/tmp/kavelo-code-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::size_t size = 64 * 4096;
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = char('a' + i % 26);
  ASSERT_EQ(write(fd, content.data(), size), ssize_t(size));
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  const char* bytes = static_cast<const char*>(map);
  long sum = 0;
  for (std::size_t i = 0; i < size; i += 4096) sum += bytes[i];
  ASSERT_EQ(resident_at(map), long(size));
  const std::string mapped = name;
  auto released = release_code([&](std::string_view path) { return path == mapped; });
  EXPECT_EQ(released, size);
  EXPECT_EQ(resident_at(map), 0);
  // Read again, the pages are the file's.
  EXPECT_EQ(std::string(bytes, size), content);
  EXPECT_GT(sum, 0);
  munmap(map, size);
  close(fd);
  unlink(name);
}

}  // namespace
}  // namespace kavelo::desktop::gtk
