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
  EXPECT_EQ(ZlibCrc(b.data() + h, 45 + a + c + q), uint32_t(Get(b, end - 4, 4)));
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
  EXPECT_EQ(dir + q + p.packed + 16, end);
  EXPECT_EQ(ZlibCrc(p.data), p.dataCrc);
  return p;
}

// The unpacked stream, by liblzma's raw decoder with the dictionary the header names.
inline std::string Unpack(const Parsed& p) {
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

}  // namespace testing_files
}  // namespace qrv
