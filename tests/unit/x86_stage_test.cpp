// Which bytes of a file the build's x86 filter takes: the code sections of PE images and the
// executable segments of ELF files of x86 and x86-64, one row per rule.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pack/x86_stage.h"

namespace qrv {
namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

void Poke(std::string& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = char(v >> (8 * i));
}

// A PE image of 0x1000 bytes with its header at 0x80 and the given sections: (offset, size,
// characteristics).
std::string Pe(uint16_t machine, const std::vector<std::vector<uint32_t>>& sections,
               uint16_t optional = 0xE0) {
  std::string b(0x1000, '\0');
  b[0] = 'M', b[1] = 'Z', b[0x3C] = char(0x80);
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  Poke(b, 0x84, machine, 2);
  Poke(b, 0x86, sections.size(), 2);
  Poke(b, 0x80 + 20, optional, 2);
  const size_t table = 0x80 + 24 + optional;
  for (size_t i = 0; i < sections.size(); ++i) {
    Poke(b, table + 40 * i + 16, sections[i][1], 4);
    Poke(b, table + 40 * i + 20, sections[i][0], 4);
    Poke(b, table + 40 * i + 36, sections[i][2], 4);
  }
  return b;
}

// An ELF file of 0x3000 bytes (class 1 or 2) with the given segments: (type, flags, offset, size).
std::string Elf(int elfClass, uint16_t machine, const std::vector<std::vector<uint64_t>>& segments) {
  std::string b(0x3000, '\0');
  b.replace(0, 4, "\x7F" "ELF");
  b[4] = char(elfClass), b[5] = 1;
  Poke(b, 18, machine, 2);
  const bool wide = elfClass == 2;
  const size_t entry = wide ? 56 : 32, table = wide ? 64 : 52;
  Poke(b, wide ? 32 : 28, table, wide ? 8 : 4);
  Poke(b, wide ? 54 : 42, entry, 2);
  Poke(b, wide ? 56 : 44, segments.size(), 2);
  for (size_t i = 0; i < segments.size(); ++i) {
    const size_t h = table + entry * i;
    Poke(b, h, segments[i][0], 4);
    Poke(b, h + (wide ? 4 : 24), segments[i][1], 4);
    Poke(b, h + (wide ? 8 : 4), segments[i][2], wide ? 8 : 4);
    Poke(b, h + (wide ? 32 : 16), segments[i][3], wide ? 8 : 4);
  }
  return b;
}

TEST(X86CodeRanges, CodeSectionsAndExecutableSegmentsOfX86FilesOnly) {
  const uint32_t code = 0x60000020, data = 0xC0000040, executes = 0x20000000;
  const struct {
    const char* what;
    std::string file;
    size_t head;  // how much of the file the build has seen (0: all of it)
    Ranges want;
  } rows[] = {
      {"PE32: the code section", Pe(0x14C, {{0x400, 0x800, code}, {0xC00, 0x400, data}}), 0,
       {{0x400, 0x800}}},
      {"PE32+ of x86-64", Pe(0x8664, {{0x400, 0x200, code}}), 0, {{0x400, 0x200}}},
      {"an executable section without the code flag", Pe(0x14C, {{0x600, 0x100, executes}}), 0,
       {{0x600, 0x100}}},
      {"two code sections, out of order", Pe(0x14C, {{0x900, 0x100, code}, {0x400, 0x100, code}}), 0,
       {{0x400, 0x100}, {0x900, 0x100}}},
      {"overlapping sections", Pe(0x14C, {{0x400, 0x300, code}, {0x500, 0x400, code}}), 0,
       {{0x400, 0x300}, {0x700, 0x200}}},
      {"a section past the end", Pe(0x14C, {{0xF00, 0x800, code}, {0x2000, 0x10, code}}), 0,
       {{0xF00, 0x100}}},
      {"no code section", Pe(0x14C, {{0x400, 0x800, data}}), 0, {}},
      {"PE of AArch64", Pe(0xAA64, {{0x400, 0x800, code}}), 0, {}},
      {"PE of ARM", Pe(0x1C4, {{0x400, 0x800, code}}), 0, {}},
      {"section table beyond the head: the whole file", Pe(0x14C, {{0x400, 0x800, code}}), 0x100,
       {{0, 0x1000}}},
      {"ELF64 x86-64: the executable segment",
       Elf(2, 62, {{1, 4, 0, 0x1000}, {1, 5, 0x1000, 0x1800}, {1, 6, 0x2800, 0x800}}), 0,
       {{0x1000, 0x1800}}},
      {"ELF32 x86", Elf(1, 3, {{1, 5, 0x100, 0x200}, {2, 5, 0x400, 0x100}}), 0, {{0x100, 0x200}}},
      {"ELF of AArch64", Elf(2, 183, {{1, 5, 0x1000, 0x1000}}), 0, {}},
      {"ELF segment past the end", Elf(2, 62, {{1, 5, 0x2000, ~uint64_t(0)}}), 0, {{0x2000, 0x1000}}},
      {"ELF headers beyond the head: the whole file", Elf(2, 62, {{1, 5, 0x1000, 0x1000}}), 40,
       {{0, 0x3000}}},
      {"text", std::string(0x1000, 'x'), 0, {}},
      {"MZ without PE", std::string("MZ") + std::string(0x100, '\0'), 0, {}},
  };
  for (const auto& r : rows) {
    const size_t head = r.head ? r.head : r.file.size();
    EXPECT_EQ(X86CodeRanges(reinterpret_cast<const uint8_t*>(r.file.data()), head, r.file.size()),
              r.want)
        << r.what;
  }
}

}  // namespace
}  // namespace qrv
