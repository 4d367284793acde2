// Files and folders for the tests: whole-file reads and writes, a fresh temporary folder, the
// bytes of an archive made with the writer's pieces, and a format-2 archive read back by
// liblzma and zlib.
#pragma once
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "container/format2.h"
#include "container/layout.h"
#include "container/lzma2_decoder.h"
#include "container/writer.h"

namespace qrv {
namespace testing_files {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A new folder in the system's temporary folder (TMPDIR), named `prefix`-XXXXXX, removed with
// all it holds when the object goes. `path` is its canonical path.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("no temporary folder: " + pattern);
    path = std::filesystem::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path path;
};

struct PackedFile {
  std::string name;  // bytes of the archive's code page, as given
  std::string data;
};

// image + header + directory + data + trailer, with the writer's pieces in the order the build
// writes them; nothing is checked, so damaged and hostile archives are made as easily.
inline std::vector<uint8_t> ArchiveBytes(const std::vector<uint8_t>& image,
                                         const std::vector<PackedFile>& files,
                                         const std::string& appName, const std::string& cmd) {
  DirectoryBuilder listing;
  for (const PackedFile& f : files) listing.Add(FormatEntryText(uint32_t(f.data.size()), f.name));
  std::vector<uint8_t> out = image;
  uint8_t header[kHeaderSize];
  format1::EncodeHeader(appName, cmd, listing.entryCount(), uint32_t(listing.directoryLength()), header);
  out.insert(out.end(), header, header + kHeaderSize);
  const std::vector<uint8_t> directory = listing.Block();
  out.insert(out.end(), directory.begin(), directory.end());
  for (const PackedFile& f : files) out.insert(out.end(), f.data.begin(), f.data.end());
  uint8_t trailer[kTrailerSize];
  format1::EncodeTrailer(uint32_t(image.size()), trailer);
  out.insert(out.end(), trailer, trailer + kTrailerSize);
  return out;
}

// ---- a format-2 archive read back independently: liblzma's decoder and zlib's CRC-32 ----

// zlib's CRC-32, the reference for ours.
inline uint32_t ZlibCrc(const void* p, size_t n) {
  return uint32_t(crc32(0, static_cast<const uint8_t*>(p), uInt(n)));
}
inline uint32_t ZlibCrc(const std::vector<uint8_t>& b) { return ZlibCrc(b.data(), b.size()); }
inline uint32_t ZlibCrc(const std::string& s) { return ZlibCrc(s.data(), s.size()); }


// The fields of a format-2 archive as the document's byte tables place them.
struct Parsed {
  uint64_t headerOffset;
  uint8_t method, prop;
  uint32_t flags;
  uint64_t unpacked, packed;
  uint32_t dataCrc;
  struct Entry {
    EntryKind kind;
    std::string path;
    uint64_t size;
    uint32_t crc;
    uint64_t time;       // of last write, 100 ns since 1601
    uint8_t attributes;  // bit 0 read-only
  };
  std::vector<Entry> entries;
  uint8_t directoryMethod;
  uint32_t directoryLength, directoryPackedLength;
  std::string columns;  // the directory unpacked
  std::vector<uint8_t> data;  // the data region as it stands
  std::string name, cmd;
  std::vector<std::pair<uint64_t, uint64_t>> x86Ranges;  // (start, length)
};

inline uint64_t Get(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

// The archive's fields read by the document's byte tables, and both CRCs checked with zlib.
inline Parsed Parse(const std::string& b) {
  Parsed p;
  const size_t end = b.size();
  EXPECT_EQ(b.substr(end - 8, 4), "QRV2");
  p.headerOffset = Get(b, end - 16, 8);
  const size_t h = size_t(p.headerOffset);
  p.method = uint8_t(b[h + 2]);
  p.prop = uint8_t(b[h + 3]);
  p.flags = uint32_t(Get(b, h + 4, 4));
  p.unpacked = Get(b, h + 8, 8);
  p.packed = Get(b, h + 16, 8);
  p.dataCrc = uint32_t(Get(b, h + 24, 4));
  const uint32_t count = uint32_t(Get(b, h + 28, 4)), d = uint32_t(Get(b, h + 32, 4));
  const uint32_t q = uint32_t(Get(b, h + 36, 4));
  p.directoryLength = d, p.directoryPackedLength = q;
  p.directoryMethod = uint8_t(b[h + 40]);
  const size_t a = size_t(Get(b, h + 41, 2)), c = size_t(Get(b, h + 43, 2));
  p.name = b.substr(h + 45, a);
  p.cmd = b.substr(h + 45 + a, c);
  const size_t dir = h + 45 + a + c;
  // With flag bit 1, the x86 range table between the data and the trailer, under the CRC.
  const size_t table = p.flags & 2 ? end - 16 - (dir + q + p.packed) : 0;
  uint32_t metaCrc = ZlibCrc(b.data() + h, 45 + a + c + q);
  if (table) {
    metaCrc = uint32_t(crc32(metaCrc, reinterpret_cast<const Bytef*>(b.data() + end - 16 - table),
                             uInt(table)));
  }
  EXPECT_EQ(metaCrc, uint32_t(Get(b, end - 4, 4)));
  EXPECT_EQ(table % 16, 0u);
  for (size_t at = end - 16 - table; at < end - 16; at += 16) {
    p.x86Ranges.push_back({Get(b, at, 8), Get(b, at + 8, 8)});
  }
  // The directory unpacked by liblzma, or as it stands.
  std::string columns = b.substr(dir, q);
  if (p.directoryMethod == 1) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 0);
    opt.dict_size = std::max<uint32_t>(d, LZMA_DICT_SIZE_MIN);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    columns.assign(size_t(d) + 1, '\0');
    size_t in = 0, out = 0;
    EXPECT_EQ(lzma_raw_buffer_decode(filters, nullptr, reinterpret_cast<const uint8_t*>(b.data() + dir),
                                     &in, q, reinterpret_cast<uint8_t*>(&columns[0]), &out,
                                     columns.size()),
              LZMA_OK);
    EXPECT_EQ(in, q);
    columns.resize(out);
  } else {
    EXPECT_EQ(p.directoryMethod, 0);
    EXPECT_EQ(q, d);
  }
  EXPECT_EQ(columns.size(), d);
  p.columns = columns;
  size_t at = 11 * size_t(count);
  for (size_t i = 0; i < count && at <= columns.size(); ++i) {
    Parsed::Entry e;
    e.kind = EntryKind(columns[i]);
    const size_t n = size_t(Get(columns, count + 2 * i, 2));
    e.size = Get(columns, 3 * count + 8 * i, 8);
    e.crc = uint32_t(Get(columns, d - 4 * count + 4 * i, 4));
    e.time = Get(columns, d - 13 * count + 8 * i, 8);
    e.attributes = uint8_t(columns[d - 5 * count + i]);
    e.path = columns.substr(at, n);
    p.entries.push_back(e);
    at += n;
  }
  EXPECT_EQ(at, d - 13 * count);
  EXPECT_EQ(p.entries.size(), count);
  p.data.assign(b.begin() + dir + q, b.begin() + dir + q + p.packed);
  EXPECT_EQ(dir + q + p.packed + table + 16, end);
  EXPECT_EQ(ZlibCrc(p.data), p.dataCrc);
  return p;
}

// The inverse of liblzma's x86 filter over `in` (from position 0): a raw LZMA2 stream of it
// decoded by liblzma's chain of LZMA2 and the x86 filter.
inline std::string LiblzmaX86Undo(const std::string& in) {
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 0);
  const lzma_filter plain[2] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_filter withX86[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lz},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> packed(in.size() + in.size() / 4 + 1024);
  size_t n = 0, inPos = 0, outPos = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(plain, nullptr, reinterpret_cast<const uint8_t*>(in.data()),
                                   in.size(), packed.data(), &n, packed.size()),
            LZMA_OK);
  std::string out(in.size(), '\0');
  EXPECT_EQ(lzma_raw_buffer_decode(withX86, nullptr, packed.data(), &inPos, n,
                                   reinterpret_cast<uint8_t*>(&out[0]), &outPos, out.size()),
            LZMA_OK);
  return out;
}

// The unpacked stream as it stands (x86 ranges still filtered), by liblzma's raw decoder with
// the dictionary the header names.
inline std::string UnpackFiltered(const Parsed& p) {
  if (p.method == kMethodStored) return std::string(p.data.begin(), p.data.end());
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 0);
  opt.dict_size = uint32_t(Lzma2DictionarySize(p.prop));
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_decoder(&s, filters), LZMA_OK);
  std::string out(size_t(p.unpacked) + 1, '\0');
  s.next_in = p.data.data();
  s.avail_in = p.data.size();
  s.next_out = reinterpret_cast<uint8_t*>(&out[0]);
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the end marker";
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

// The unpacked stream, by liblzma's raw decoder, and its x86 ranges by liblzma's inverse filter.
inline std::string Unpack(const Parsed& p) {
  std::string out = UnpackFiltered(p);
  for (const auto& r : p.x86Ranges) {
    if (r.first + r.second > out.size()) continue;
    out.replace(size_t(r.first), size_t(r.second),
                LiblzmaX86Undo(out.substr(size_t(r.first), size_t(r.second))));
  }
  return out;
}

// Program files for the x86 filter, as the build orders them (by extension, then name): x86
// code (this test's own) in the code section of PE images and the executable segment of ELF
// files of x86, x86-64 and AArch64, data behind it. `code` is where the x86 code lies in the
// file (length 0: not x86).
struct ProgramFile {
  std::string name;
  std::string bytes;
  uint64_t codeAt, codeLength;
};

inline void Poke(std::string& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = char(v >> (8 * i));
}

// A PE image: its headers, a code section at 0x200, a data section behind it.
inline std::string PeImage(uint16_t machine, const std::string& code, const std::string& data) {
  std::string b(0x200, '\0');
  b[0] = 'M', b[1] = 'Z', b[0x3C] = 0x40;
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  Poke(b, 0x44, machine, 2);
  Poke(b, 0x46, 2, 2);  // two sections; no optional header, so the table is at 0x58
  Poke(b, 0x58 + 16, code.size(), 4), Poke(b, 0x58 + 20, 0x200, 4), Poke(b, 0x58 + 36, 0x60000020, 4);
  Poke(b, 0x80 + 16, data.size(), 4), Poke(b, 0x80 + 20, 0x200 + code.size(), 4);
  Poke(b, 0x80 + 36, 0xC0000040, 4);
  return b + code + data;
}

// A 64-bit ELF file: a read-only segment over its headers, an executable one at 0x1000.
inline std::string ElfImage(uint16_t machine, const std::string& code, const std::string& data) {
  std::string b(0x1000, '\0');
  b.replace(0, 4, "\x7F" "ELF");
  b[4] = 2, b[5] = 1, b[6] = 1;
  Poke(b, 18, machine, 2);
  Poke(b, 32, 64, 8), Poke(b, 54, 56, 2), Poke(b, 56, 2, 2);
  Poke(b, 64, 1, 4), Poke(b, 68, 4, 4), Poke(b, 64 + 32, 0x1000, 8);
  Poke(b, 120, 1, 4), Poke(b, 124, 5, 4), Poke(b, 120 + 8, 0x1000, 8), Poke(b, 120 + 32, code.size(), 8);
  return b + code + data;
}

inline std::vector<ProgramFile> ProgramFiles() {
  const std::string self = ReadFile("/proc/self/exe");
  auto code = [&self](size_t at, size_t n) { return self.substr(std::min(at, self.size() / 2), n); };
  const std::string data(3000, '\xFF');
  return {{"a.dll", PeImage(0x14C, code(100000, 90000), data), 0x200, 90000},
          {"b.dll", PeImage(0xAA64, code(150000, 90000), data), 0, 0},
          {"c.dll", PeImage(0x8664, code(200000, 70000), data), 0x200, 70000},
          {"arm.so", ElfImage(183, code(250000, 80000), data), 0, 0},
          {"lib.so", ElfImage(62, code(300000, 80000), data), 0x1000, 80000},
          {"readme.txt", std::string(5000, 't'), 0, 0}};
}

// The ranges the build should give ProgramFiles(): (start, length) in the stream.
inline std::vector<std::pair<uint64_t, uint64_t>> ProgramRanges(const std::vector<ProgramFile>& files) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t at = 0;
  for (const ProgramFile& f : files) {
    if (f.codeLength) ranges.push_back({at + f.codeAt, f.codeLength});
    at += f.bytes.size();
  }
  return ranges;
}

}  // namespace testing_files
}  // namespace qrv
