// Format 2: the full check against hand-made archives (one row per rule), the folding and the
// strict UTF-8 it stands on, and the compressed build read back through liblzma's decoder and
// zlib's CRC-32 (independent of our own code).
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "pack/platform/program.h"
#include "container/crc32.h"
#include "container/format2.h"
#include "container/lzma2_decoder.h"
#include "container/open.h"
#include "container/reader.h"
#include "container/utf.h"
#include "pack/build2.h"
#include "pack/platform/platform.h"
#include "pack/platform/pool.h"
#include "tests/unit/test_files.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing_files::ReadFile;
using testing_files::TempFolder;
using testing_files::WriteFile;

uint32_t ZlibCrc(const void* p, size_t n) {
  return uint32_t(crc32(0, static_cast<const Bytes::value_type*>(p), uInt(n)));
}
uint32_t ZlibCrc(const Bytes& b) { return ZlibCrc(b.data(), b.size()); }
uint32_t ZlibCrc(const std::string& s) { return ZlibCrc(s.data(), s.size()); }

void Put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(Bytes& b, uint32_t v) { Put16(b, uint16_t(v)), Put16(b, uint16_t(v >> 16)); }
void Put64(Bytes& b, uint64_t v) { Put32(b, uint32_t(v)), Put32(b, uint32_t(v >> 32)); }
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// ---- a format-2 archive by hand, stored, every field open to damage -----------------------

struct HandEntry {
  std::string path;
  std::string data;
  uint8_t kind = 0;  // 0 file, 1 folder
  bool sizeGiven = false;
  uint64_t size = 0;
  bool crcGiven = false;
  uint32_t crc = 0;
  int32_t lengthExtra = 0;  // added to its path length in the column
};
HandEntry File(const std::string& path, const std::string& data = "x") { return {path, data}; }
HandEntry Folder(const std::string& path) { return {path, "", 1}; }

struct Hand {
  std::vector<HandEntry> entries;
  std::string image = "MZ stand-in image";
  std::string appName = "App";
  std::string cmd = "run.exe";
  uint16_t version = 2;
  uint8_t method = 0;
  uint8_t prop = 0;
  uint32_t flags = 0;
  int64_t unpackedExtra = 0, packedExtra = 0;
  int32_t countExtra = 0;
  int64_t headerOffsetExtra = 0;
  // The directory: stored (D and Q one length, directoryLengthExtra moves both) or LZMA2 by
  // liblzma (directoryLengthExtra moves D alone); its method byte, Q, the stream as stored.
  bool lzma2Directory = false;
  int directoryMethod = -1;  // -1: as lzma2Directory says
  int32_t directoryLengthExtra = 0, directoryPackedExtra = 0;
  std::function<void(Bytes&)> changeStream;  // applied to the directory as stored
  bool wrongMetaCrc = false, wrongDataCrc = false;
  // An x86 range table behind the data (set flag bit 1 for it), and whether the CRC leaves it out.
  Bytes x86Table;
  bool x86TableOutsideCrc = false;
};

// A table of x86 ranges: (start, length) pairs of 64 bits each.
Bytes X86Table(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  Bytes t;
  for (const auto& r : ranges) Put64(t, r.first), Put64(t, r.second);
  return t;
}

// A raw LZMA2 stream of `in` by liblzma (preset 9, a window of the whole input).
Bytes RawLzma2(const Bytes& in) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 9);
  opt.dict_size = std::max<uint32_t>(uint32_t(in.size()), LZMA_DICT_SIZE_MIN);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(in.size() + in.size() / 8 + 64);
  size_t n = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &n, out.size()),
            LZMA_OK);
  out.resize(n);
  return out;
}

Bytes Make(const Hand& h) {
  // The columns: kinds, path lengths, sizes, the paths, then the CRCs.
  Bytes kinds, lengths, sizes, crcs, paths;
  std::string data;
  for (const HandEntry& e : h.entries) {
    kinds.push_back(e.kind);
    Put16(lengths, uint16_t(int32_t(e.path.size()) + e.lengthExtra));
    Put64(sizes, e.sizeGiven ? e.size : e.data.size());
    Put32(crcs, e.crcGiven ? e.crc : e.kind == 1 ? 0 : ZlibCrc(e.data));
    paths.insert(paths.end(), e.path.begin(), e.path.end());
    data += e.data;
  }
  Bytes unpacked = kinds;
  for (const Bytes* column : {&lengths, &sizes, &paths, &crcs}) {
    unpacked.insert(unpacked.end(), column->begin(), column->end());
  }
  Bytes dir = h.lzma2Directory ? RawLzma2(unpacked) : unpacked;
  if (h.changeStream) h.changeStream(dir);
  const int32_t dExtra = h.directoryLengthExtra;
  const uint32_t d = uint32_t(int32_t(unpacked.size()) + dExtra);
  const uint32_t q = uint32_t(int32_t(dir.size()) + (h.lzma2Directory ? 0 : dExtra) + h.directoryPackedExtra);
  Bytes header;
  Put16(header, h.version);
  header.push_back(h.method);
  header.push_back(h.prop);
  Put32(header, h.flags);
  Put64(header, uint64_t(int64_t(data.size()) + h.unpackedExtra));
  Put64(header, uint64_t(int64_t(data.size()) + h.packedExtra));
  Put32(header, ZlibCrc(data) ^ (h.wrongDataCrc ? 1 : 0));
  Put32(header, uint32_t(int32_t(h.entries.size()) + h.countExtra));
  Put32(header, d);
  Put32(header, q);
  header.push_back(uint8_t(h.directoryMethod >= 0 ? h.directoryMethod : h.lzma2Directory ? 1 : 0));
  Put16(header, uint16_t(h.appName.size()));
  Put16(header, uint16_t(h.cmd.size()));
  header.insert(header.end(), h.appName.begin(), h.appName.end());
  header.insert(header.end(), h.cmd.begin(), h.cmd.end());
  Bytes file(h.image.begin(), h.image.end());
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), dir.begin(), dir.end());
  file.insert(file.end(), data.begin(), data.end());
  file.insert(file.end(), h.x86Table.begin(), h.x86Table.end());
  // The CRC over header and directory as Q says (a directory stated shorter is covered as
  // stated), then the x86 table.
  const size_t meta = std::min(file.size() - h.image.size(), header.size() + size_t(q));
  uint32_t metaCrc = ZlibCrc(file.data() + h.image.size(), meta);
  if (!h.x86TableOutsideCrc && !h.x86Table.empty()) {
    metaCrc = uint32_t(crc32(metaCrc, h.x86Table.data(), uInt(h.x86Table.size())));
  }
  Put64(file, uint64_t(int64_t(h.image.size()) + h.headerOffsetExtra));
  file.insert(file.end(), {'Q', 'R', 'V', '2'});
  Put32(file, metaCrc ^ (h.wrongMetaCrc ? 1 : 0));
  return file;
}

struct Opened {
  Format2Error error;
  Layout2 layout;
  Bytes directory, scratch;
};

Opened Open(const Bytes& file) {
  Opened o;
  ByteView m = {file.data(), file.size()};
  uint8_t* dir = nullptr;
  o.error = OpenArchive2(file.size(), ReadAtMemory, &m, AllocateInVector, &o.directory,
                         &o.scratch, &o.layout, &dir);
  return o;
}

Hand Good() {
  Hand h;
  h.entries = {Folder("docs"), File("docs/read me.txt", "hello"), Folder("empty"),
               File("日本語.txt", "にほんご"), File("café 😀.bin", std::string(300, 'z'))};
  return h;
}

TEST(Format2Reader, AGoodArchiveOpensAndWalksWithItsDirectoryStoredOrLzma2) {
  Hand h = Good();
  // Entries enough that LZMA2 pays.
  for (int i = 0; i < 40; ++i) h.entries.push_back(File("docs/page-" + std::to_string(i) + ".html", "<p>"));
  std::vector<std::string> expected = {"docs", "docs/read me.txt", "empty", "日本語.txt", "café 😀.bin"};
  uint32_t d = 15 * uint32_t(h.entries.size());
  for (const HandEntry& e : h.entries) d += uint32_t(e.path.size());
  for (int i = 0; i < 40; ++i) expected.push_back("docs/page-" + std::to_string(i) + ".html");
  for (bool lzma2 : {false, true}) {
    SCOPED_TRACE(lzma2 ? "LZMA2" : "stored");
    h.lzma2Directory = lzma2;
    const Bytes file = Make(h);
    Opened o = Open(file);
    ASSERT_EQ(o.error, Format2Error::kNone) << Format2ErrorText(o.error);
    EXPECT_EQ(o.layout.headerOffset, 17u);
    EXPECT_EQ(o.layout.entryCount, 45u);
    EXPECT_EQ(o.layout.directoryLength, d);
    EXPECT_EQ(o.layout.directoryMethod, lzma2 ? kDirectoryLzma2 : kDirectoryStored);
    if (lzma2) {
      EXPECT_LT(o.layout.directoryPackedLength, d);
    } else {
      EXPECT_EQ(o.layout.directoryPackedLength, d);
    }
    // One buffer: the D bytes, and behind them the decoder when there is one.
    EXPECT_EQ(o.directory.size(), lzma2 ? (d + 7) / 8 * 8 + sizeof(Lzma2Decoder) : d);
    EXPECT_EQ(o.layout.dataOffset, 17 + 45 + 3 + 7 + o.layout.directoryPackedLength);
    ByteView m = {file.data(), file.size()};
    uint8_t buffer[7];  // a buffer smaller than the data: the CRC goes piece by piece
    EXPECT_EQ(CheckDataCrc2(o.layout, ReadAtMemory, &m, buffer, sizeof buffer), Format2Error::kNone);
    Entry2Cursor c = FirstEntry2(o.layout, o.directory.data());
    Entry2 e;
    std::vector<std::string> paths;
    uint64_t offset = 0;
    while (NextEntry2(&c, &e)) {
      const HandEntry& made = h.entries[paths.size()];
      paths.emplace_back(e.path, e.pathLength);
      EXPECT_EQ(e.kind, made.kind);
      EXPECT_EQ(e.size, made.data.size());
      EXPECT_EQ(e.crc, made.kind == 1 ? 0 : ZlibCrc(made.data));
      EXPECT_EQ(e.offset, offset);
      offset += e.size;
    }
    EXPECT_EQ(paths, expected);
  }
  const Bytes file = Make(Good());
  ByteView m = {file.data(), file.size()};
  // The format-1 reader finds no archive in it: its tag is not where format 1 has its own.
  ArchiveLayout layout;
  EXPECT_EQ(LocateArchive(file.size(), ReadAtMemory, &m, &layout), ReadError::kNoTag);
  // Bit 0 of the flags is known (wait, return the code, clean up).
  Hand waits = Good();
  waits.flags = kFlagWaitAndClean;
  EXPECT_EQ(Open(Make(waits)).error, Format2Error::kNone);
}

TEST(Format2Reader, AFormat1ArchiveIsNoFormat2One) {
  // "QRVA" and a header offset of 0 at the end: format 1's trailer.
  Bytes file = {'M', 'Z', 0, 0, 0, 0, 0, 0, 'Q', 'R', 'V', 'A', 0, 0, 0, 0};
  EXPECT_EQ(Open(file).error, Format2Error::kNoTag);
}

// One row per rule: what is wrong, and the error the check gives for it.
struct HostileRow {
  const char* what;
  Hand hand;
  Format2Error error;
};

std::vector<HostileRow> HostileRows() {
  std::vector<HostileRow> rows;
  auto row = [&rows](const char* what, Format2Error e, auto change) {
    Hand h = Good();
    change(h);
    rows.push_back({what, h, e});
  };
  auto named = [&row](const char* what, Format2Error e, std::string path) {
    row(what, e, [path](Hand& h) { h.entries.push_back(File(path)); });
  };
  // Header fields.
  row("version 3", Format2Error::kBadVersion, [](Hand& h) { h.version = 3; });
  row("method 2", Format2Error::kBadMethod, [](Hand& h) { h.method = 2; });
  row("stored with a dictionary", Format2Error::kBadDictionary, [](Hand& h) { h.prop = 1; });
  row("dictionary above 64 MiB", Format2Error::kBadDictionary, [](Hand& h) { h.method = 1, h.prop = 29; });
  row("unknown flag bit 2", Format2Error::kUnknownFlags, [](Hand& h) { h.flags = 4; });
  row("unknown flag bit 31", Format2Error::kUnknownFlags, [](Hand& h) { h.flags = 1u << 31; });
  row("name of 256 bytes", Format2Error::kBadHeaderText, [](Hand& h) { h.appName = std::string(256, 'n'); });
  row("command of 1024 bytes", Format2Error::kBadHeaderText, [](Hand& h) { h.cmd = std::string(1024, 'c'); });
  row("NUL in the name", Format2Error::kBadHeaderText, [](Hand& h) { h.appName = std::string("a\0b", 3); });
  row("name not UTF-8", Format2Error::kBadHeaderText, [](Hand& h) { h.appName = "\x82\xA0"; });
  // Offsets and sizes.
  row("header offset past the trailer", Format2Error::kHeaderOutside, [](Hand& h) { h.headerOffsetExtra = 1 << 20; });
  row("header offset 2^64 - 1", Format2Error::kHeaderOutside, [](Hand& h) { h.headerOffsetExtra = -18; });
  row("directory past the end", Format2Error::kDirectoryOutside, [](Hand& h) { h.directoryLengthExtra = 4096; });
  row("LZMA2 directory past the end", Format2Error::kDirectoryOutside, [](Hand& h) {
    h.lzma2Directory = true, h.directoryPackedExtra = 4096;
  });
  row("directory longer than 64 MiB", Format2Error::kDirectoryOutside, [](Hand& h) {
    h.lzma2Directory = true, h.directoryLengthExtra = 64 << 20;
  });
  // The directory's method and its two lengths.
  row("directory method 2", Format2Error::kBadDirectoryMethod, [](Hand& h) { h.directoryMethod = 2; });
  row("directory method 255", Format2Error::kBadDirectoryMethod, [](Hand& h) { h.directoryMethod = 255; });
  row("stored directory whose Q is not D", Format2Error::kBadDirectoryMethod, [](Hand& h) {
    h.directoryPackedExtra = -1;
  });
  row("LZMA2 directory of 0 bytes", Format2Error::kBadDirectoryMethod, [](Hand& h) {
    h.entries.clear(), h.lzma2Directory = true;
  });
  row("LZMA2 stream gives fewer than D bytes", Format2Error::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true, h.directoryLengthExtra = 1;
  });
  row("LZMA2 stream gives more than D bytes", Format2Error::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true, h.directoryLengthExtra = -1;
  });
  row("LZMA2 end marker before the Q-th byte", Format2Error::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true;
    h.changeStream = [](Bytes& b) { b.insert(b.end(), {0, 0}); };
  });
  row("LZMA2 end marker after the Q-th byte", Format2Error::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true, h.directoryPackedExtra = -1, h.packedExtra = 1, h.method = 1;
  });
  row("LZMA2 directory damaged, its CRC made to match", Format2Error::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true;
    h.changeStream = [](Bytes& b) { b[b.size() / 2] ^= 0x55; };
  });
  row("LZMA2 directory that is a stored stream", Format2Error::kBadDirectoryStream, [](Hand& h) {
    h.directoryMethod = 1;  // the columns as they are, read as chunks
  });
  row("packed size one more", Format2Error::kSizeMismatch, [](Hand& h) { h.packedExtra = 1, h.unpackedExtra = 1; });
  row("stored but packed is not unpacked", Format2Error::kBadMethod, [](Hand& h) { h.packedExtra = 1; });
  row("sizes add up to less", Format2Error::kTotalMismatch, [](Hand& h) { h.method = 1, h.unpackedExtra = -1; });
  row("sizes add up to more", Format2Error::kTotalMismatch, [](Hand& h) { h.method = 1, h.unpackedExtra = 1; });
  row("a size of 2^64 - 1", Format2Error::kTotalMismatch, [](Hand& h) {
    h.entries[1].sizeGiven = true, h.entries[1].size = ~uint64_t(0);
  });
  // Integrity.
  row("header or directory changed", Format2Error::kMetaCrc, [](Hand& h) { h.wrongMetaCrc = true; });
  // Entries.
  row("one entry more than stated", Format2Error::kBadEntry, [](Hand& h) { h.countExtra = -1; });
  row("one entry fewer than stated", Format2Error::kBadEntry, [](Hand& h) { h.countExtra = 1; });
  row("kind 2", Format2Error::kBadEntry, [](Hand& h) { h.entries[2].kind = 2; });
  row("entry cut short", Format2Error::kBadEntry, [](Hand& h) {
    h.method = 1, h.directoryLengthExtra = -1, h.packedExtra = 1;
  });
  row("a byte behind the paths", Format2Error::kBadEntry, [](Hand& h) {
    h.directoryLengthExtra = 1, h.packedExtra = -1, h.method = 1;
  });
  row("path lengths add up to more than D", Format2Error::kBadEntry, [](Hand& h) { h.entries[4].lengthExtra = 1; });
  row("path lengths add up to less than D", Format2Error::kBadEntry, [](Hand& h) { h.entries[4].lengthExtra = -1; });
  row("path lengths wrong in an LZMA2 directory", Format2Error::kBadEntry, [](Hand& h) {
    h.lzma2Directory = true, h.entries[4].lengthExtra = 1;
  });
  row("more entries than the columns hold", Format2Error::kBadEntry, [](Hand& h) { h.countExtra = 1000; });
  row("folder with a size", Format2Error::kBadFolder, [](Hand& h) { h.entries[0].sizeGiven = true, h.entries[0].size = 1; });
  row("folder with a CRC", Format2Error::kBadFolder, [](Hand& h) { h.entries[2].crcGiven = true, h.entries[2].crc = 5; });
  // Paths: UTF-8, components.
  named("empty path", Format2Error::kBadPath, "");
  named("path of 1024 bytes", Format2Error::kBadPath, std::string(1024, 'p'));
  named("overlong slash C0 AF", Format2Error::kBadPath, "a\xC0\xAF" "b");
  named("overlong E0 80 AF", Format2Error::kBadPath, "a\xE0\x80\xAF");
  named("surrogate ED A0 80", Format2Error::kBadPath, "a\xED\xA0\x80");
  named("above U+10FFFF", Format2Error::kBadPath, "a\xF4\x90\x80\x80");
  named("stray continuation byte", Format2Error::kBadPath, "a\x80");
  named("cut-short sequence", Format2Error::kBadPath, "a\xE3\x81");
  named("NUL", Format2Error::kBadPath, std::string("a\0b", 3));
  for (const char* c : {"a<b", "a>b", "a\"b", "a\\b", "a|b", "a?b", "a*b", "a\x01" "b", "a\x1F" "b"}) {
    named("forbidden character", Format2Error::kUnsafeName, c);
  }
  named("stream name", Format2Error::kUnsafeName, "a.txt:evil");
  named("drive", Format2Error::kUnsafeName, "C:x");
  named("drive and root", Format2Error::kUnsafeName, "C:/x");
  named("absolute", Format2Error::kUnsafeName, "/etc/x");
  named("empty component", Format2Error::kUnsafeName, "docs//x");
  named("trailing slash", Format2Error::kUnsafeName, "docs/");
  named("dot", Format2Error::kUnsafeName, ".");
  named("dot component", Format2Error::kUnsafeName, "docs/./x");
  named("dot dot", Format2Error::kUnsafeName, "..");
  named("climbing out", Format2Error::kUnsafeName, "docs/../../x");
  named("trailing dot", Format2Error::kUnsafeName, "docs/x.");
  named("trailing blank", Format2Error::kUnsafeName, "x ");
  for (const char* d : {"CON", "prn", "Aux.txt", "NUL.tar.gz", "COM1", "com9.log", "LPT1", "lpt9",
                        "COM\xC2\xB9", "LPT\xC2\xB2.txt", "com\xC2\xB3", "CON .txt", "CONIN$",
                        "conout$.x", "docs/NUL"}) {
    named("device name", Format2Error::kUnsafeName, d);
  }
  named("256 UTF-16 units", Format2Error::kUnsafeName, std::string(256, 'u'));
  std::string emoji128;
  for (int i = 0; i < 128; ++i) emoji128 += "\xF0\x9F\x98\x80";  // 2 units each
  named("128 emoji: 256 units", Format2Error::kUnsafeName, emoji128);
  // Two paths Windows takes for one.
  named("ASCII case", Format2Error::kDuplicate, "DOCS/READ ME.TXT");
  named("accented case", Format2Error::kDuplicate, "CAFÉ 😀.BIN");
  row("Cyrillic pair", Format2Error::kDuplicate, [](Hand& h) { h.entries.push_back(File("Ё")), h.entries.push_back(File("ё")); });
  row("Greek final sigma", Format2Error::kDuplicate, [](Hand& h) { h.entries.push_back(File("Σ")), h.entries.push_back(File("ς")); });
  row("fullwidth letters", Format2Error::kDuplicate, [](Hand& h) { h.entries.push_back(File("ａ")), h.entries.push_back(File("Ａ")); });
  row("folder and file at one path", Format2Error::kDuplicate, [](Hand& h) { h.entries.push_back(File("EMPTY")); });
  row("the same path twice", Format2Error::kDuplicate, [](Hand& h) { h.entries.push_back(File("日本語.txt")); });
  // Folders.
  row("a file used as a folder", Format2Error::kNoParent, [](Hand& h) { h.entries.push_back(File("日本語.txt/x")); });
  row("a folder not listed", Format2Error::kNoParent, [](Hand& h) { h.entries.push_back(File("nowhere/x")); });
  row("a folder listed after its file", Format2Error::kNoParent, [](Hand& h) {
    h.entries.push_back(File("later/x")), h.entries.push_back(Folder("later"));
  });
  row("a folder whose folder is a file, case apart", Format2Error::kNoParent, [](Hand& h) {
    h.entries.push_back(Folder("日本語.TXT/sub"));
  });
  // The x86 range table (Good() has 317 bytes of data).
  auto x86 = [&row](const char* what, Format2Error e, Bytes table, auto change) {
    row(what, e, [table, change](Hand& h) {
      h.method = 1, h.flags = kFlagX86Ranges, h.x86Table = table;
      change(h);
    });
  };
  const auto none = [](Hand&) {};
  x86("x86 ranges with stored data", Format2Error::kBadX86Ranges, X86Table({{0, 10}}),
      [](Hand& h) { h.method = 0; });
  x86("x86 flag without a table", Format2Error::kBadX86Ranges, {}, none);
  x86("x86 table of 15 bytes", Format2Error::kBadX86Ranges, Bytes(15, 0), none);
  x86("x86 table of 17 bytes", Format2Error::kBadX86Ranges, X86Table({{0, 5}}), [](Hand& h) {
    h.x86Table.push_back(0);
  });
  std::vector<std::pair<uint64_t, uint64_t>> many;
  for (uint64_t i = 0; i < 1025; ++i) many.push_back({i % 300, 1});
  x86("x86 table of 1025 ranges", Format2Error::kBadX86Ranges, X86Table(many), none);
  x86("x86 range of 0 bytes", Format2Error::kBadX86Ranges, X86Table({{0, 5}, {10, 0}}), none);
  x86("x86 range past the stream", Format2Error::kBadX86Ranges, X86Table({{300, 18}}), none);
  x86("x86 range starting past the stream", Format2Error::kBadX86Ranges, X86Table({{318, 1}}), none);
  x86("x86 range starting at 2^64 - 1", Format2Error::kBadX86Ranges, X86Table({{~uint64_t(0), 1}}), none);
  x86("x86 range of 2^64 - 1 bytes", Format2Error::kBadX86Ranges, X86Table({{1, ~uint64_t(0)}}), none);
  x86("x86 ranges overlapping", Format2Error::kBadX86Ranges, X86Table({{0, 10}, {9, 5}}), none);
  x86("x86 ranges out of order", Format2Error::kBadX86Ranges, X86Table({{20, 5}, {0, 5}}), none);
  x86("packed size reaching past the x86 table", Format2Error::kSizeMismatch, X86Table({{0, 5}}),
      [](Hand& h) { h.packedExtra = 17; });
  x86("x86 table without its flag", Format2Error::kSizeMismatch, X86Table({{0, 5}}),
      [](Hand& h) { h.flags = 0; });
  x86("x86 table outside the CRC", Format2Error::kMetaCrc, X86Table({{0, 5}}),
      [](Hand& h) { h.x86TableOutsideCrc = true; });
  return rows;
}

TEST(Format2Reader, HostileArchivesAreRefusedOneRulePerRow) {
  for (const HostileRow& r : HostileRows()) {
    const Opened o = Open(Make(r.hand));
    EXPECT_EQ(o.error, r.error) << r.what << ": " << Format2ErrorText(o.error);
  }
}

TEST(Format2Reader, X86RangeTablesThatKeepTheRulesOpen) {
  std::vector<std::pair<uint64_t, uint64_t>> most;
  for (uint64_t i = 0; i < 1024; ++i) most.push_back({i, 1});
  const struct {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  } rows[] = {
      {"one range, the whole stream", {{0, 1341}}},
      {"ranges side by side and apart", {{0, 5}, {5, 12}, {100, 217}}},
      {"one byte at the end", {{1340, 1}}},
      {"1024 ranges", most},
  };
  for (const auto& r : rows) {
    Hand h = Good();
    h.entries.push_back(File("program.exe", std::string(1024, 'p')));  // 1,341 bytes in all
    h.method = 1, h.flags = kFlagX86Ranges | kFlagWaitAndClean, h.x86Table = X86Table(r.ranges);
    const Bytes file = Make(h);
    const Opened o = Open(file);
    ASSERT_EQ(o.error, Format2Error::kNone) << r.what << ": " << Format2ErrorText(o.error);
    EXPECT_EQ(o.layout.x86RangeCount, r.ranges.size()) << r.what;
    EXPECT_EQ(o.layout.x86RangesOffset, file.size() - 16 - h.x86Table.size()) << r.what;
    EXPECT_EQ(Bytes(o.layout.x86Ranges, o.layout.x86Ranges + h.x86Table.size()), h.x86Table);
    EXPECT_EQ(o.layout.packedSize, 1341u) << r.what;
  }
}

TEST(Format2Reader, NamesThatLookAlikeButAreNotOneAreKept) {
  // Windows' upcase table maps one unit to one unit: ß stays ß, and "ǅ" (title case) meets "Ǆ".
  Hand h = Good();
  h.entries.push_back(File("ß"));
  h.entries.push_back(File("SS"));
  h.entries.push_back(File("COM0"));       // no device
  h.entries.push_back(File("COM10"));
  h.entries.push_back(File("CONSOLE"));
  h.entries.push_back(File("a.b c"));
  h.entries.push_back(File(std::string(255, 'u')));
  std::string emoji127;
  for (int i = 0; i < 127; ++i) emoji127 += "\xF0\x9F\x98\x80";
  h.entries.push_back(File(emoji127 + "x"));  // 255 units
  EXPECT_EQ(Open(Make(h)).error, Format2Error::kNone);
  h.entries.push_back(File("ǅ"));
  h.entries.push_back(File("Ǆ"));
  EXPECT_EQ(Open(Make(h)).error, Format2Error::kDuplicate);
}

TEST(Format2Reader, DataDamageIsFoundByTheDataCrcAndEveryPrefixIsRefused) {
  Hand h = Good();
  h.wrongDataCrc = true;
  Bytes file = Make(h);
  Opened o = Open(file);
  ASSERT_EQ(o.error, Format2Error::kNone);
  ByteView m = {file.data(), file.size()};
  uint8_t buffer[64];
  EXPECT_EQ(CheckDataCrc2(o.layout, ReadAtMemory, &m, buffer, sizeof buffer), Format2Error::kDataCrc);

  for (bool lzma2 : {false, true}) {
    SCOPED_TRACE(lzma2 ? "LZMA2 directory" : "stored directory");
    Hand g = Good();
    g.lzma2Directory = lzma2;
    const Bytes good = Make(g);
    ASSERT_EQ(Open(good).error, Format2Error::kNone);
    size_t dataLength = 0;
    for (const HandEntry& e : g.entries) dataLength += e.data.size();
    for (size_t n = 0; n < good.size(); ++n) {
      const Bytes prefix(good.begin(), good.begin() + n);
      EXPECT_NE(Open(prefix).error, Format2Error::kNone) << n;
    }
    // Every single flipped bit of header, directory and trailer is caught before any entry is
    // trusted.
    for (size_t at = 17; at < good.size(); ++at) {
      if (at >= good.size() - 16 - dataLength && at < good.size() - 16) continue;  // its own CRC
      Bytes bad = good;
      bad[at] ^= 0x10;
      EXPECT_NE(Open(bad).error, Format2Error::kNone) << at;
    }
  }
}

TEST(Format2Reader, AnLzma2DirectoryDamagedAnywhereWithItsCrcMadeToMatchIsRefused) {
  // Every byte of the stream changed in turn, the trailer's CRC computed over the damage: the
  // decoder or the check must refuse it (and never read or write outside its buffers).
  Hand h = Good();
  h.lzma2Directory = true;
  Bytes stream;
  h.changeStream = [&stream](Bytes& b) { stream = b; };
  Make(h);
  ASSERT_GT(stream.size(), 20u);
  for (size_t at = 0; at < stream.size(); ++at) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      Hand bad = h;
      bad.changeStream = [at, flip](Bytes& b) { b[at] ^= flip; };
      const Opened o = Open(Make(bad));
      EXPECT_NE(o.error, Format2Error::kNone) << "byte " << at << " ^ " << int(flip);
    }
  }
}

TEST(Format2Reader, TwentyThousandEntriesAreCheckedAndADuplicateAmongThemIsFound) {
  Hand h;
  h.entries.push_back(Folder("d"));
  for (int i = 0; i < 20000; ++i) h.entries.push_back(File("d/file-" + std::to_string(i) + ".txt", ""));
  EXPECT_EQ(Open(Make(h)).error, Format2Error::kNone);
  h.entries.push_back(File("D/FILE-12345.TXT", ""));
  const Opened o = Open(Make(h));
  EXPECT_EQ(o.error, Format2Error::kDuplicate);
  EXPECT_EQ(o.layout.failedEntry, 20001u);
}

TEST(Format2Reader, SignedArchivesFollowTheFormat1Rule) {
  // A PE32 image whose certificate table, recorded in its header, follows the trailer.
  Hand h = Good();
  std::string image(512, '\0');
  image[0] = 'M', image[1] = 'Z';
  image[0x3C] = 0x40;
  memcpy(&image[0x40], "PE\0\0", 4);
  image[0x40 + 20] = char(224);
  image[0x58] = 0x0B, image[0x59] = 0x01;  // PE32
  image[0x58 + 92] = 16;                    // directories
  h.image = image;
  for (uint32_t pad : {0u, 3u, 7u, 8u}) {
    Bytes file = Make(h);
    file.insert(file.end(), pad, 0);
    const uint32_t table = uint32_t(file.size());
    file.insert(file.end(), 40, 0x30);
    Set32(file, 0x58 + 96 + 4 * 8, table);
    Set32(file, 0x58 + 96 + 4 * 8 + 4, 40);
    const Opened o = Open(file);
    EXPECT_EQ(o.error, pad <= 7 ? Format2Error::kNone : Format2Error::kNoTag) << pad;
    if (pad <= 7) EXPECT_TRUE(o.layout.isSigned);
  }
}

// ---- the text it stands on ------------------------------------------------------------------

TEST(Utf, FoldingIsTheSimpleUpperCaseMapping) {
  const struct {
    uint16_t unit, folded;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {0xE9, 0xC9}, {0xFF, 0x178},
               {0xDF, 0xDF} /* ß */, {0x101, 0x100}, {0x100, 0x100}, {0x3C2, 0x3A3} /* ς */,
               {0x3C3, 0x3A3}, {0x451, 0x401}, {0x1C5, 0x1C4}, {0xFF41, 0xFF21}, {0x3042, 0x3042},
               {0xD83D, 0xD83D}, {0x2C65, 0x023A}, {0xA7C1, 0xA7C0}};
  for (const auto& c : cases) EXPECT_EQ(FoldUnit(c.unit), c.folded) << std::hex << c.unit;
}

TEST(Utf, StrictUtf8) {
  const struct {
    std::string bytes;
    bool ok;
  } cases[] = {{"", true}, {"abc", true}, {"é", true}, {"日本", true}, {"😀", true},
               {"\xF4\x8F\xBF\xBF", true}, {"\xC2\x80", true},
               {"\xC1\xBF", false}, {"\xE0\x9F\xBF", false}, {"\xF0\x8F\xBF\xBF", false},
               {"\xED\xBF\xBF", false}, {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},
               {"\xFF", false}, {"\xC3", false}, {"\xC3\x28", false}, {std::string(1, '\0'), false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsStrictUtf8(reinterpret_cast<const uint8_t*>(c.bytes.data()), uint32_t(c.bytes.size())), c.ok)
        << testing::PrintToString(c.bytes);
  }
}

TEST(Crc32, MatchesZlib) {
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
  std::mt19937 rng(7);
  std::string s(100003, '\0');
  for (char& c : s) c = char(rng());
  EXPECT_EQ(Crc32Update(Crc32Update(0, s.data(), 5000), s.data() + 5000, s.size() - 5000), ZlibCrc(s));
}

// ---- the compressed build, read back independently ---------------------------------------------


struct Parsed {
  uint64_t headerOffset;
  uint8_t method, prop;
  uint32_t flags;
  uint64_t unpacked, packed;
  uint32_t dataCrc;
  struct Entry {
    uint8_t kind;
    std::string path;
    uint64_t size;
    uint32_t crc;
  };
  std::vector<Entry> entries;
  uint8_t directoryMethod;
  uint32_t directoryLength, directoryPackedLength;
  std::string columns;  // the directory unpacked
  Bytes data;        // the data region as it stands
  std::string name, cmd;
  std::vector<std::pair<uint64_t, uint64_t>> x86Ranges;  // (start, length)
};

uint64_t Get(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

// The archive's fields read by the document's byte tables, and both CRCs checked with zlib.
Parsed Parse(const std::string& b) {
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
  if (table) metaCrc = uint32_t(crc32(metaCrc, reinterpret_cast<const Bytef*>(b.data() + end - 16 - table), uInt(table)));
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
    e.kind = uint8_t(columns[i]);
    const size_t n = size_t(Get(columns, count + 2 * i, 2));
    e.size = Get(columns, 3 * count + 8 * i, 8);
    e.crc = uint32_t(Get(columns, d - 4 * count + 4 * i, 4));
    e.path = columns.substr(at, n);
    p.entries.push_back(e);
    at += n;
  }
  EXPECT_EQ(at, d - 4 * count);
  EXPECT_EQ(p.entries.size(), count);
  p.data.assign(b.begin() + dir + q, b.begin() + dir + q + p.packed);
  EXPECT_EQ(dir + q + p.packed + table + 16, end);
  EXPECT_EQ(ZlibCrc(p.data), p.dataCrc);
  return p;
}

// The inverse of liblzma's x86 filter over `in` (from position 0): a raw LZMA2 stream of it
// decoded by liblzma's chain of LZMA2 and the x86 filter.
std::string LiblzmaX86Undo(const std::string& in) {
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 0);
  const lzma_filter plain[2] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_filter withX86[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lz},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed(in.size() + in.size() / 4 + 1024);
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

// The unpacked stream as it stands, by liblzma's raw decoder.
std::string UnpackFiltered(const Parsed& p) {
  if (p.method == kMethodStored) return std::string(p.data.begin(), p.data.end());
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 0);
  opt.dict_size = uint32_t(DictionarySizeOf(p.prop));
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

// The unpacked stream, by liblzma's raw decoder with the dictionary the header names, and its
// x86 ranges by liblzma's inverse filter.
std::string Unpack(const Parsed& p) {
  std::string out = UnpackFiltered(p);
  for (const auto& r : p.x86Ranges) {
    if (r.first + r.second > out.size()) continue;
    out.replace(size_t(r.first), size_t(r.second), LiblzmaX86Undo(out.substr(size_t(r.first), size_t(r.second))));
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

void Poke(std::string& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = char(v >> (8 * i));
}

// A PE image: its headers, a code section at 0x200, a data section behind it.
std::string PeImage(uint16_t machine, const std::string& code, const std::string& data) {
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
std::string ElfImage(uint16_t machine, const std::string& code, const std::string& data) {
  std::string b(0x1000, '\0');
  b.replace(0, 4, "\x7F" "ELF");
  b[4] = 2, b[5] = 1, b[6] = 1;
  Poke(b, 18, machine, 2);
  Poke(b, 32, 64, 8), Poke(b, 54, 56, 2), Poke(b, 56, 2, 2);
  Poke(b, 64, 1, 4), Poke(b, 68, 4, 4), Poke(b, 64 + 32, 0x1000, 8);
  Poke(b, 120, 1, 4), Poke(b, 124, 5, 4), Poke(b, 120 + 8, 0x1000, 8), Poke(b, 120 + 32, code.size(), 8);
  return b + code + data;
}

std::vector<ProgramFile> ProgramFiles() {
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
std::vector<std::pair<uint64_t, uint64_t>> ProgramRanges(const std::vector<ProgramFile>& files) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t at = 0;
  for (const ProgramFile& f : files) {
    if (f.codeLength) ranges.push_back({at + f.codeAt, f.codeLength});
    at += f.bytes.size();
  }
  return ranges;
}

class Format2Build : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tmp.path / "src";
    fs::create_directories(src);
    image = "MZ stand-in for the format-2 extractor";
  }
  BuildOutcome Build(uint32_t level = 6, unsigned threads = 4, bool wait = false,
                     uint64_t memory = UINT64_MAX) {
    Settings s;
    s.appName = "アプリ";
    s.folder = src.string();
    s.archive = (tmp.path / "out.exe").string();
    s.cmd = "start.exe /q";
    ExtractorImage img{reinterpret_cast<const uint8_t*>(image.data()), uint32_t(image.size())};
    std::unique_ptr<BuildPlatform> platform = MakeBuildPlatform(65001);
    Compression c;
    c.level = level;
    c.threads = threads;
    c.waitAndClean = wait;
    c.memoryLimit = memory;
    const fs::path here = fs::current_path();
    BuildOutcome o = BuildArchive2(s, img, *platform, c);
    fs::current_path(here);
    return o;
  }
  void Put(const fs::path& relative, const std::string& bytes) {
    fs::create_directories((src / relative).parent_path());
    WriteFile(src / relative, bytes);
  }
  TempFolder tmp{"qrv-f2"};
  fs::path src;
  std::string image;
};

TEST_F(Format2Build, ATreeRoundTripsThroughLiblzma) {
  std::mt19937 rng(1);
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(rng() % 1000) + " of the text\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", text},
      {"bin/tool.dll", text.substr(0, 70000) + std::string(5000, '\0')},
      {"bin/deep/er/est.dat", "deep"},
      {"日本語フォルダ/はじめに.txt", "はじめに"},
      {"Ärger/café naïve.txt", "accented"},
      {"emoji 😀/🎉.txt", "party"},
      {"empty.txt", ""},
  };
  for (const auto& f : files) Put(f.first, f.second);
  fs::create_directories(src / "empty folder");
  fs::create_directories(src / "bin" / "empty too");
  fs::create_directory_symlink("bin", src / "folder link");  // a link to a folder: left out
  ASSERT_TRUE(Build().ok());

  const std::string archive = ReadFile(tmp.path / "out.exe");
  EXPECT_EQ(archive.substr(0, image.size()), image);
  const Parsed p = Parse(archive);
  EXPECT_EQ(p.headerOffset, image.size());
  EXPECT_EQ(p.method, kMethodLzma2);
  EXPECT_EQ(p.name, "アプリ");
  EXPECT_EQ(p.cmd, "start.exe /q");
  EXPECT_LT(p.packed, p.unpacked / 3);
  const std::string stream = Unpack(p);
  ASSERT_EQ(stream.size(), p.unpacked);

  // Every file once, its bytes at its place in the stream and its CRC; every folder before
  // what it holds; the two empty folders kept.
  std::map<std::string, std::string> expected(files.begin(), files.end());
  std::set<std::string> folders, wantFolders = {"bin", "bin/deep", "bin/deep/er", "bin/empty too",
                                                "empty folder", "日本語フォルダ", "Ärger", "emoji 😀"};
  uint64_t offset = 0;
  for (const Parsed::Entry& e : p.entries) {
    const size_t slash = e.path.rfind('/');
    if (slash != std::string::npos) EXPECT_TRUE(folders.count(e.path.substr(0, slash))) << e.path;
    if (e.kind == kKindFolder) {
      folders.insert(e.path);
      continue;
    }
    ASSERT_TRUE(expected.count(e.path)) << e.path;
    EXPECT_TRUE(stream.substr(size_t(offset), size_t(e.size)) == expected[e.path]) << e.path;
    EXPECT_EQ(e.crc, ZlibCrc(expected[e.path])) << e.path;
    expected.erase(e.path);
    offset += e.size;
  }
  EXPECT_TRUE(expected.empty());
  EXPECT_EQ(folders, wantFolders);
  // And our own reader takes it whole.
  const Bytes bytes(archive.begin(), archive.end());
  EXPECT_EQ(Open(bytes).error, Format2Error::kNone);
}

TEST_F(Format2Build, RunsOfX86ProgramFilesGoThroughTheBranchFilterAsRanges) {
  const std::vector<ProgramFile> files = ProgramFiles();
  std::string plain;
  for (const ProgramFile& f : files) Put(f.name, f.bytes), plain += f.bytes;
  ASSERT_TRUE(Build().ok());
  const std::string archive = ReadFile(tmp.path / "out.exe");
  const Parsed p = Parse(archive);
  EXPECT_EQ(p.flags, kFlagX86Ranges);
  EXPECT_EQ(p.x86Ranges, ProgramRanges(files));
  // The stream holds the filtered bytes (liblzma's forward filter's, range by range), and
  // liblzma's inverse gives the files back; so does our reader's check.
  const std::string filtered = UnpackFiltered(p);
  ASSERT_EQ(filtered.size(), plain.size());
  EXPECT_NE(filtered.substr(0x200, 90000), plain.substr(0x200, 90000));
  EXPECT_EQ(filtered.substr(filtered.size() - 5000), plain.substr(plain.size() - 5000));
  EXPECT_TRUE(Unpack(p) == plain);
  const Bytes bytes(archive.begin(), archive.end());
  EXPECT_EQ(Open(bytes).error, Format2Error::kNone);
  // Without program files, no table and no flag.
  fs::remove_all(src);
  Put("readme.txt", std::string(5000, 't'));
  ASSERT_TRUE(Build().ok());
  const Parsed q = Parse(ReadFile(tmp.path / "out.exe"));
  EXPECT_EQ(q.flags, 0u);
  EXPECT_TRUE(q.x86Ranges.empty());
}

TEST_F(Format2Build, TheDirectoryIsCompressedWhereThatPaysAndStoredWhereNot) {
  const struct {
    const char* what;
    int files;
    uint8_t method;
  } rows[] = {
      {"one name of one byte: LZMA2 would be larger", 1, kDirectoryStored},
      {"two hundred like names", 200, kDirectoryLzma2},
  };
  for (const auto& r : rows) {
    fs::remove_all(src);
    fs::create_directories(src);
    if (r.files == 1) Put("a", "1");
    for (int i = 0; r.files > 1 && i < r.files; ++i) {
      Put("docs/page-" + std::to_string(i) + ".html", "<p>" + std::to_string(i));
    }
    ASSERT_TRUE(Build().ok()) << r.what;
    const std::string archive = ReadFile(tmp.path / "out.exe");
    const Parsed p = Parse(archive);  // liblzma unpacks it, zlib checks the CRC over it
    EXPECT_EQ(p.directoryMethod, r.method) << r.what;
    EXPECT_EQ(p.entries.size(), size_t(r.files) + (r.files > 1)) << r.what;
    if (r.method == kDirectoryLzma2) {
      EXPECT_LT(p.directoryPackedLength, p.directoryLength / 3) << r.what;
      // The files' CRCs, which the build learns only as it reads them, stand behind the
      // compressed part (the folder's CRC, 0, with it) in one uncompressed chunk, then the end
      // marker.
      size_t files = 0;
      for (const Parsed::Entry& e : p.entries) files += e.kind == kKindFile;
      const size_t crcs = 4 * files;
      const std::string stored = archive.substr(
          size_t(p.headerOffset) + 45 + p.name.size() + p.cmd.size(), p.directoryPackedLength);
      const std::string tail = stored.substr(stored.size() - crcs - 4);
      EXPECT_EQ(uint8_t(tail[0]), 0x02);
      EXPECT_EQ(Get(tail, 1, 1) << 8 | Get(tail, 2, 1), crcs - 1);
      EXPECT_EQ(tail.substr(3, crcs), p.columns.substr(p.columns.size() - crcs));
      EXPECT_EQ(tail.back(), '\0');
    }
    // Every file's CRC in the directory is its own, whichever way it is stored.
    for (const Parsed::Entry& e : p.entries) {
      if (e.kind == kKindFile) EXPECT_EQ(e.crc, ZlibCrc(ReadFile(src / e.path))) << e.path;
    }
    EXPECT_EQ(Open(Bytes(archive.begin(), archive.end())).error, Format2Error::kNone) << r.what;
  }
}

// A platform that changes one file on the disk when it is opened the second time: after the
// compressed pass took its CRC, before the stored pass writes its bytes into the archive.
class ChangingPlatform : public BuildPlatform {
 public:
  ChangingPlatform(const fs::path& file, const std::string& bytes)
      : inner_(MakeBuildPlatform(65001)), file_(file), bytes_(bytes) {}
  Status OpenFolder(const std::string& folder) override { return inner_->OpenFolder(folder); }
  Status ListFolder(std::vector<ListedFile>* files) override { return inner_->ListFolder(files); }
  Status ListFolderAt(const std::string& folder, std::vector<ListedFile>* files) override {
    return inner_->ListFolderAt(folder, files);
  }
  FileIdentity Identify(const std::string& path) override { return inner_->Identify(path); }
  uint32_t CodePage() override { return inner_->CodePage(); }
  Status CreateOutput(const std::string& path, std::unique_ptr<OutputFile>* out) override {
    return inner_->CreateOutput(path, out);
  }
  Status OpenInput(const std::string& name, std::unique_ptr<InputFile>* in) override {
    if (name == file_.filename().string() && ++opened_ == 2) WriteFile(file_, bytes_);
    return inner_->OpenInput(name, in);
  }

 private:
  std::unique_ptr<BuildPlatform> inner_;
  fs::path file_;
  std::string bytes_;
  int opened_ = 0;
};

TEST_F(Format2Build, AFileThatChangesBeforeTheStoredPassFailsTheBuild) {
  // Data that does not compress: the compressed pass reads both files, gives up, and the
  // stored pass reads them again.
  std::mt19937 rng(11);
  std::string a(40000, 0), b(40000, 0), c(40000, 0);
  for (std::string* t : {&a, &b, &c}) for (char& ch : *t) ch = char(rng());
  Put("a.bin", a);
  Put("b.bin", b);
  Settings s;
  s.folder = src.string();
  s.archive = (tmp.path / "out.exe").string();
  ExtractorImage img{reinterpret_cast<const uint8_t*>(image.data()), uint32_t(image.size())};
  // Same length, other bytes: only its CRC tells.
  ChangingPlatform platform(src / "b.bin", c);
  const fs::path here = fs::current_path();
  const BuildOutcome o = BuildArchive2(s, img, platform, Compression());
  fs::current_path(here);
  EXPECT_EQ(o.message, BuildMessage::kFileChanged);
  EXPECT_EQ(o.file, "b.bin");
  EXPECT_FALSE(fs::exists(tmp.path / "out.exe"));
}

TEST_F(Format2Build, TheWaitFlagIsSetOnlyWhenAskedFor) {
  Put("a.txt", "a");
  for (bool wait : {false, true}) {
    ASSERT_TRUE(Build(6, 4, wait).ok());
    EXPECT_EQ(Parse(ReadFile(tmp.path / "out.exe")).flags, wait ? kFlagWaitAndClean : 0u) << wait;
  }
}

TEST_F(Format2Build, ManyBlocksSideBySideMakeOneStream) {
  // More than one window of blocks (8 MiB each), compressible across block borders.
  std::mt19937 rng(3);
  std::string unit(1 << 20, '\0');
  for (char& c : unit) c = char('a' + rng() % 16);
  std::string big;
  for (int i = 0; i < 40; ++i) big += unit.substr(0, (1 << 20) - i) + std::to_string(i);
  Put("big.txt", big);
  Put("small.txt", "small");
  ASSERT_TRUE(Build(1, 3).ok());
  const Parsed p = Parse(ReadFile(tmp.path / "out.exe"));
  ASSERT_EQ(p.method, kMethodLzma2);
  ASSERT_EQ(p.entries.size(), 2u);
  const bool bigFirst = p.entries[0].path == "big.txt";
  EXPECT_TRUE(Unpack(p) == (bigFirst ? big + "small" : "small" + big));
  // Repeats of one 1 MiB piece: blocks found their matches in their primers.
  EXPECT_LT(p.packed, uint64_t(unit.size()));
}

TEST_F(Format2Build, TheBytesDoNotDependOnTheNumberOfCoresOrTheMemory) {
  // 13 MiB in 4 blocks: one block at a time with one core (a window per block, each primed by
  // the ones before), three at a time (then the last alone), all four at once with eight
  // threads, and with a memory limit that lets fewer blocks at once than the threads ask for
  // (a limit below one block's needs still encodes one). Program files among them: their code
  // through the x86 filter.
  std::mt19937 rng(4);
  std::string text;
  while (text.size() < (12u << 20)) text += "word" + std::to_string(rng() % 50000) + (rng() % 9 ? " " : "\n");
  std::map<std::string, std::string> files = {{"a.txt", text}, {"b.txt", text.substr(3u << 20, 1u << 20)}};
  for (const ProgramFile& f : ProgramFiles()) files[f.name] = f.bytes;
  for (const auto& [name, bytes] : files) Put(name, bytes);
  const uint64_t one = Lzma2MemoryPerBlock(Lzma2OptionsFor(1, text.size() + (1u << 20)));
  const struct {
    unsigned threads;
    uint64_t memory;
  } rows[] = {{1, UINT64_MAX}, {3, UINT64_MAX}, {8, UINT64_MAX}, {12, UINT64_MAX},
              {8, 1}, {8, 3 * one}, {2, 64u << 20}};
  std::string first;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.threads) + " threads, memory " + std::to_string(row.memory));
    ASSERT_TRUE(Build(1, row.threads, false, row.memory).ok());
    const std::string archive = ReadFile(tmp.path / "out.exe");
    if (first.empty()) {
      first = archive;
      const Parsed p = Parse(archive);
      ASSERT_EQ(p.method, kMethodLzma2);
      EXPECT_EQ(p.x86Ranges.size(), 3u);
      std::string stream;
      for (const Parsed::Entry& e : p.entries) stream += files[e.path];
      EXPECT_TRUE(Unpack(p) == stream);
    } else {
      EXPECT_TRUE(archive == first) << "the archive differs from the one built with one core";
    }
  }
}

// The address space the process has, in bytes (VmSize).
uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) << 10;
  }
  return 0;
}

TEST_F(Format2Build, TooLittleMemoryStopsTheBuildAndLeavesNothing) {
  // An address space that holds the build's own buffers but not one encoder's match finder
  // (some 40 MiB for these 6 MiB at level 6): with the default limit, derived from that
  // space, and with a limit given that is larger than the space.
  std::mt19937 rng(8);
  std::string text;
  while (text.size() < (6u << 20)) text += "token" + std::to_string(rng() % 90000) + " ";
  Put("a.txt", text);
  for (uint64_t memory : {uint64_t(0), uint64_t(8) << 30}) {
    SCOPED_TRACE(memory);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlim_t room = rlim_t(AddressSpaceInUse() + (24u << 20));
      struct rlimit limit = {room, room};
      setrlimit(RLIMIT_AS, &limit);
      const BuildOutcome o = Build(6, 4, false, memory ? memory : DefaultMemoryLimit());
      _exit(int(o.message));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(BuildMessage::kOutOfMemory));
    EXPECT_STREQ(BuildMessageText(BuildMessage::kOutOfMemory), "メモリが不足しています");
    EXPECT_FALSE(fs::exists(tmp.path / "out.exe"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"src"}) << "a temporary file is left";
  }
  ASSERT_TRUE(Build().ok());  // without the limit it builds
}

TEST_F(Format2Build, DataThatDoesNotCompressIsStored) {
  std::mt19937 rng(5);
  for (int f = 0; f < 3; ++f) {
    std::string noise(300000 + f, '\0');
    for (char& c : noise) c = char(rng());
    Put("noise" + std::to_string(f) + ".bin", noise);
  }
  ASSERT_TRUE(Build().ok());
  const std::string archive = ReadFile(tmp.path / "out.exe");
  const Parsed p = Parse(archive);
  EXPECT_EQ(p.method, kMethodStored);
  EXPECT_EQ(p.prop, 0);
  EXPECT_EQ(p.packed, p.unpacked);
  std::string stored;
  for (const Parsed::Entry& e : p.entries) stored += ReadFile(src / e.path);
  EXPECT_TRUE(Unpack(p) == stored);
  // Never more than the stored bytes and the archive's own fields, the directory no larger
  // than its columns.
  size_t columns = 0;
  for (const Parsed::Entry& e : p.entries) columns += 15 + e.path.size();
  EXPECT_EQ(p.directoryLength, columns);
  EXPECT_LE(p.directoryPackedLength, columns);
  const size_t fields = image.size() + 45 + strlen("アプリ") + strlen("start.exe /q") + 16 +
                        p.directoryPackedLength;
  EXPECT_EQ(archive.size(), fields + p.unpacked);
}

TEST_F(Format2Build, DataThatStopsPayingWhileItIsStillReadIsStored) {
  // One block at a time: the stream outgrows the files while the last one is being read; the
  // files are then stored, each read a third time and its CRC compared with the first.
  std::mt19937 rng(6);
  std::string all;
  for (int f = 0; f < 3; ++f) {
    std::string noise((1u << 20) + f, '\0');
    for (char& c : noise) c = char(rng());
    Put("noise" + std::to_string(f) + ".bin", noise);
  }
  ASSERT_TRUE(Build(0, 1).ok());
  const Parsed p = Parse(ReadFile(tmp.path / "out.exe"));
  EXPECT_EQ(p.method, kMethodStored);
  std::string stored;
  for (const Parsed::Entry& e : p.entries) {
    const std::string bytes = ReadFile(src / e.path);
    EXPECT_EQ(e.crc, ZlibCrc(bytes)) << e.path;
    stored += bytes;
  }
  EXPECT_TRUE(Unpack(p) == stored);
}

TEST_F(Format2Build, NamesAreRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* path;
    BuildMessage message;
  } cases[] = {{"CON.txt", BuildMessage::kUnsafeName},
               {"x:y", BuildMessage::kUnsafeName},
               {"trailing.", BuildMessage::kUnsafeName},
               {"back\\slash", BuildMessage::kUnsafeName},
               {"README.TXT", BuildMessage::kDuplicateName},
               {"not\xFFutf8", BuildMessage::kNameNotEncodable}};
  for (const auto& c : cases) {
    fs::remove_all(src);
    Put("readme.txt", "r");
    Put(c.path, "bad");
    WriteFile(tmp.path / "out.exe", "old");
    const BuildOutcome o = Build();
    EXPECT_EQ(o.message, c.message) << c.path;
    EXPECT_NE(o.file.find(c.message == BuildMessage::kDuplicateName ? "" : c.path), std::string::npos)
        << c.path << ": " << o.file;
    if (c.message == BuildMessage::kDuplicateName) {  // both named, as format 1 names them
      EXPECT_EQ(o.file + " " + o.otherFile, "README.TXT readme.txt");
    }
    EXPECT_EQ(ReadFile(tmp.path / "out.exe"), "old") << c.path;
  }
  // A path longer than an archive holds.
  fs::remove_all(src);
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += std::string(200, 'd' + char(i)) + "/";
  Put(deep + "f", "f");
  EXPECT_EQ(Build().message, BuildMessage::kPathTooLong);
}

TEST_F(Format2Build, TheOutputInsideTheFolderIsNotPacked) {
  Put("a.txt", "a");
  Settings s;
  ASSERT_TRUE(Build().ok());
  // Build again with the archive inside the source folder, under a subfolder.
  fs::create_directories(src / "out");
  fs::rename(tmp.path / "out.exe", src / "out" / "x.exe");
  fs::create_hard_link(src / "out" / "x.exe", tmp.path / "out.exe");
  ASSERT_TRUE(Build().ok());
  const Parsed p = Parse(ReadFile(tmp.path / "out.exe"));
  for (const Parsed::Entry& e : p.entries) EXPECT_NE(e.path, "out/x.exe");
}

TEST_F(Format2Build, AFileOver2GiBPacks) {
  struct statvfs fsinfo;
  ASSERT_EQ(statvfs(tmp.path.c_str(), &fsinfo), 0);
  const uint64_t size = (uint64_t(1) << 31) + 12345;
  {
    std::ofstream f(src / "sparse.bin", std::ios::binary);
    f.seekp(std::streamoff(size - 4));
    f.write("tail", 4);
  }
  struct stat st;
  ASSERT_EQ(stat((src / "sparse.bin").c_str(), &st), 0);
  if (uint64_t(st.st_blocks) * 512 > (64u << 20)) GTEST_SKIP() << "the file system makes no sparse files";
  ASSERT_TRUE(Build(0, 8).ok());
  const std::string archive = ReadFile(tmp.path / "out.exe");
  const Parsed p = Parse(archive);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.entries[0].size, size);
  EXPECT_EQ(p.unpacked, size);
  EXPECT_EQ(p.method, kMethodLzma2);
  EXPECT_LT(p.packed, uint64_t(1) << 24);
  const std::string stream = Unpack(p);
  ASSERT_EQ(stream.size(), size);
  EXPECT_EQ(stream.substr(stream.size() - 4), "tail");
  EXPECT_EQ(p.entries[0].crc, ZlibCrc(stream));
}

}  // namespace
}  // namespace qrv

namespace qrv {
namespace cli {
namespace {

class Console2 : public Console {
 public:
  void Out(const std::string& text) override { out += text; }
  void Err(const std::string& text) override { err += text; }
  std::string out, err;
};

TEST(Format2Cli, CompressTakesAnOptionalLevel) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    bool compress;
    uint32_t level;
  } cases[] = {
      {{"build", "--name", "n", "--folder", "d", "--out", "o"}, true, false, kDefaultLevel},
      {{"build", "--name", "n", "--folder", "d", "--out", "o", "--compress"}, true, true, kDefaultLevel},
      {{"build", "--compress=0", "--name", "n", "--folder", "d", "--out", "o"}, true, true, 0},
      {{"build", "s.qrv", "--compress=9"}, true, true, 9},
      {{"build", "--name", "--compress", "--folder", "d", "--out", "o"}, false, true, 0},
      {{"build", "s.qrv", "--compress=10"}, false, false, 0},
      {{"build", "s.qrv", "--compress="}, false, false, 0},
      {{"build", "s.qrv", "--compress=x"}, false, false, 0},
      {{"list", "a.exe", "--compress"}, false, false, 0},
  };
  for (const auto& c : cases) {
    const ParseResult r = ParseArguments(c.args);
    EXPECT_EQ(r.ok(), c.ok) << testing::PrintToString(c.args) << r.error;
    if (r.ok() && c.ok) {
      EXPECT_EQ(r.options.compress, c.compress);
      EXPECT_EQ(r.options.level, c.level);
    }
  }
}

class Format2CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tmp.path / "src";
    fs::create_directories(src / "sub" / "empty");
    WriteFile(src / "sub" / "日本語.txt", "日本語のテキスト\n");
    WriteFile(src / "a.txt", std::string(5000, 'a'));
    stub = tmp.path / "stub.exe";
    WriteFile(stub, "MZ stand-in");
    archive = (tmp.path / "out.exe").string();
  }
  int Cli(std::vector<std::string> args) {
    console = Console2();
    Environment env;
    env.version = "9.9";
    return RunMain(args, env, console);
  }
  int Build(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--name", "アプリ", "--folder", src.string(), "--out",
                                     archive, "--cmd", "sub/日本語.txt", "--compress=1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }
  TempFolder tmp{"qrv-f2"};
  fs::path src, stub;
  std::string archive;
  Console2 console;
};

TEST_F(Format2CliTest, BuildListAndJsonShowFormatMethodPathsSizesAndCrcs) {
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
  const std::string& out = console.out;
  EXPECT_EQ(out.find("format:    2, lzma2, "), 0u) << out;
  EXPECT_NE(out.find("name:      \"アプリ\"\ncommand:   \"sub/日本語.txt\"\nextractor: 11 bytes"),
            std::string::npos) << out;
  char line[80];
  snprintf(line, sizeof line, "%10u %08X a.txt\n", 5000u, ZlibCrc(std::string(5000, 'a')));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("    folder          sub/empty/\n"), std::string::npos) << out;
  ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
  EXPECT_EQ(console.out.find("{\"format\": 2, \"method\": \"lzma2\", "), 0u) << console.out;
  const Parsed p = Parse(ReadFile(archive));
  const std::string directory = std::string("\"directoryMethod\": \"") +
                                (p.directoryMethod == kDirectoryLzma2 ? "lzma2" : "stored") +
                                "\", \"directoryPackedSize\": " +
                                std::to_string(p.directoryPackedLength) + ", ";
  EXPECT_NE(console.out.find(directory), std::string::npos) << directory << console.out;
  EXPECT_NE(console.out.find("{\"name\": \"sub/日本語.txt\", \"kind\": \"file\", \"size\": 25, \"crc\": " +
                             std::to_string(ZlibCrc(std::string("日本語のテキスト\n"))) + "}"),
            std::string::npos) << console.out;
  EXPECT_NE(console.out.find("{\"name\": \"sub/empty\", \"kind\": \"folder\", \"size\": 0, \"crc\": 0}"),
            std::string::npos) << console.out;
  // verify decodes the stream and checks every file's CRC.
  EXPECT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  EXPECT_NE(console.out.find("sound archive: 2 files, 5025 bytes of data"), std::string::npos) << console.out;
}

TEST_F(Format2CliTest, ListShowsWhetherTheExtractorWaitsForTheCommand) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    std::vector<std::string> extra = {"--stub", stub.string()};
    if (wait) extra.push_back("--wait");
    ASSERT_EQ(Build(extra), kExitOk) << console.err;
    ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
    EXPECT_EQ(console.out.find("command:   \"sub/日本語.txt\"\nwait:      yes: ") != std::string::npos,
              wait) << console.out;
    ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
    EXPECT_NE(console.out.find(std::string(", \"wait\": ") + (wait ? "true" : "false") + ", "),
              std::string::npos) << console.out;
  }
}

// The CRCs of header, directory and data made to match what the bytes now are: damage that
// only decoding the stream can find.
void Reseal(std::string* archive) {
  std::string& b = *archive;
  const size_t end = b.size(), h = size_t(Get(b, end - 16, 8));
  const size_t texts = size_t(Get(b, h + 41, 2) + Get(b, h + 43, 2));
  const size_t q = size_t(Get(b, h + 36, 4)), data = h + 45 + texts + q;
  const uint64_t packed = end - 16 - data;
  for (int i = 0; i < 8; ++i) b[h + 16 + i] = char(packed >> (8 * i));
  const uint32_t dataCrc = ZlibCrc(b.data() + data, size_t(packed));
  for (int i = 0; i < 4; ++i) b[h + 24 + i] = char(dataCrc >> (8 * i));
  const uint32_t meta = ZlibCrc(b.data() + h, 45 + texts + q);
  for (int i = 0; i < 4; ++i) b[end - 4 + i] = char(meta >> (8 * i));
}

// The directory of a built archive changed by `change` and put back stored (method 0), the
// archive resealed.
std::string WithDirectoryChanged(const std::string& archive,
                                 void (*change)(std::string& columns, size_t count)) {
  const Parsed p = Parse(archive);
  std::string columns = p.columns;
  change(columns, p.entries.size());
  const size_t h = size_t(p.headerOffset), dir = h + 45 + p.name.size() + p.cmd.size();
  std::string b = archive.substr(0, dir) + columns + archive.substr(dir + p.directoryPackedLength);
  for (size_t at : {h + 32, h + 36}) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(columns.size() >> (8 * i));
  }
  b[h + 40] = 0;
  Reseal(&b);
  return b;
}

TEST_F(Format2CliTest, VerifyDecodesTheStreamAndFindsWhatOnlyDecodingShows) {
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  const std::string good = ReadFile(archive);
  const Parsed p = Parse(good);
  ASSERT_EQ(p.method, kMethodLzma2);
  const size_t data = good.size() - 16 - size_t(p.packed);
  const struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"a byte of the stream changed", [&] { std::string b = good; b[data + p.packed / 2] ^= 0x55; Reseal(&b); return b; }()},
      {"the stream cut short", [&] { std::string b = good; b.erase(data + size_t(p.packed) - 5, 5); Reseal(&b); return b; }()},
      {"the end marker gone", [&] { std::string b = good; b.erase(data + size_t(p.packed) - 1, 1); Reseal(&b); return b; }()},
      {"a file's CRC changed", WithDirectoryChanged(good, [](std::string& columns, size_t) {
         columns[columns.size() - 4] ^= 1;  // the last entry's: a file's, after the folders
       })},
  };
  for (const auto& r : rows) {
    WriteFile(archive, r.bytes);
    EXPECT_EQ(Cli({"verify", archive}), kExitFailed) << r.what;
    EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << r.what << ": " << console.err;
  }
}

TEST_F(Format2CliTest, ABuildNeedsAFormat2Extractor) {
  EXPECT_EQ(Build(), kExitFailed);
  EXPECT_NE(console.err.find("no format-2 extractor"), std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(Format2CliTest, TextsAreHeldToTheirUtf8Limits) {
  EXPECT_EQ(Cli({"build", "--name", std::string(256, 'n'), "--folder", src.string(), "--out", archive,
                 "--stub", stub.string(), "--compress"}),
            kExitFailed);
  EXPECT_NE(console.err.find("256 bytes long in UTF-8; at most 255"), std::string::npos) << console.err;
  // 255 bytes fit (format 1 takes 63).
  EXPECT_EQ(Cli({"build", "--name", std::string(255, 'n'), "--folder", src.string(), "--out", archive,
                 "--stub", stub.string(), "--compress"}),
            kExitOk) << console.err;
}

TEST_F(Format2CliTest, ASettingsFileBuildsFormat2WithItsTextsInUtf8) {
  // The settings file holds its texts in code page 932.
  const fs::path settings = tmp.path / "s.qrv";
  WriteFile(settings, "\x83\x41\x83\x76\x83\x8A\r\n" + src.string() + "\r\n" + archive + "\r\nrun.exe\r\n");
  ASSERT_EQ(Cli({"build", settings.string(), "--stub", stub.string(), "--compress"}), kExitOk) << console.err;
  ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
  EXPECT_NE(console.out.find("name:      \"アプリ\"\ncommand:   \"run.exe\""), std::string::npos) << console.out;
}

TEST_F(Format2CliTest, VerifyChecksTheDataCrcAndEveryStoredFilesCrc) {
  // Hand-made, stored: verify reads every file where it stands.
  Hand h = Good();
  const Bytes good = Make(h);
  WriteFile(archive, std::string(good.begin(), good.end()));
  ASSERT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  EXPECT_NE(console.out.find("sound archive: 3 files, 317 bytes"), std::string::npos) << console.out;
  // A flipped byte of the data.
  Bytes bad = good;
  bad[bad.size() - 20] ^= 1;
  WriteFile(archive, std::string(bad.begin(), bad.end()));
  EXPECT_EQ(Cli({"verify", archive}), kExitFailed);
  EXPECT_NE(console.err.find("the data is damaged"), std::string::npos) << console.err;
  // A file whose CRC in the directory is not its bytes' (the outer CRCs made to match).
  h.entries[1].crcGiven = true;
  h.entries[1].crc = 1234;
  const Bytes wrong = Make(h);
  WriteFile(archive, std::string(wrong.begin(), wrong.end()));
  EXPECT_EQ(Cli({"verify", archive}), kExitFailed);
  EXPECT_NE(console.err.find("docs/read me.txt: CRC mismatch"), std::string::npos) << console.err;
  // A hostile directory is refused by every command, with the reason.
  Hand hostile = Good();
  hostile.entries.push_back(File("DOCS/READ ME.TXT"));
  const Bytes dup = Make(hostile);
  WriteFile(archive, std::string(dup.begin(), dup.end()));
  for (const char* command : {"list", "verify"}) {
    EXPECT_EQ(Cli({command, archive}), kExitFailed) << command;
    EXPECT_NE(console.err.find("two entries name the same path"), std::string::npos) << console.err;
  }
}


TEST_F(Format2CliTest, ACompressedBuildTakesItsTextsAndPathsFromTheUtf8View) {
  // As on Windows: the code page's arguments lost the emoji (shown as <U+1F600>), the UTF-8 view
  // has it whole.
  const fs::path folder = tmp.path / "src 😀";
  fs::create_directories(folder);
  WriteFile(folder / "a.txt", "a");
  const std::string out = (tmp.path / "out 😀.exe").string();
  const std::vector<std::string> shown = {"build", "--name", "App <U+1F600>", "--folder",
                                          (tmp.path / "src <U+1F600>").string(), "--out",
                                          (tmp.path / "out <U+1F600>.exe").string(),
                                          "--stub", stub.string(), "--compress"};
  const std::vector<bool> lost = {false, false, true, false, true, false, true, false, false, false};
  const std::vector<std::string> utf8 = {"build", "--name", "App 😀", "--folder", folder.string(),
                                         "--out", out, "--stub", stub.string(), "--compress"};
  Environment env;
  ASSERT_EQ(RunMain(shown, env, console, lost, &utf8), kExitOk) << console.err;
  ASSERT_EQ(Cli({"list", "--json", out}), kExitOk) << console.err;
  EXPECT_NE(console.out.find("\"name\": \"App 😀\""), std::string::npos) << console.out;
  // Without --compress, a lost argument is still refused by its option.
  std::vector<std::string> format1 = shown, utf8Format1 = utf8;
  format1.pop_back(), utf8Format1.pop_back();
  console = Console2();
  EXPECT_EQ(RunMain(format1, env, console, lost, &utf8Format1), kExitFailed);
  EXPECT_NE(console.err.find("--name"), std::string::npos) << console.err;
}

// ---- extract of format 2 -------------------------------------------------------------------

// A folder's tree: every file's bytes and every folder (as "<folder>"), by relative path.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(e.path(), root).generic_string();
    tree[relative] = e.is_directory() && !e.is_symlink() ? "<folder>" : ReadFile(e.path());
  }
  return tree;
}

void WriteArchive(const std::string& path, const Bytes& b) {
  WriteFile(path, std::string(b.begin(), b.end()));
}

TEST_F(Format2CliTest, ExtractUnpacksTheTreeByteForByteAndAgainOverIt) {
  std::mt19937 rng(7);
  std::string text, noise(3u << 20, '\0');
  for (int i = 0; i < 60000; ++i) text += "line " + std::to_string(rng() % 5000) + "\n";
  for (char& c : noise) c = char(rng());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", text},                          // many chunks of one solid stream
      {"bin/noise.bin", noise},                      // past a window's worth of chunks
      {"bin/deep/er/est.dat", "deep"},
      {"日本語フォルダ/はじめに.txt", "はじめに"},
      {"Ärger/café naïve.txt", "accented"},
      {"emoji 😀/🎉.txt", "party"},
      {"zero.txt", ""},
      {"bin/zero too", ""},
  };
  fs::remove_all(src);
  for (const auto& f : files) {
    fs::create_directories((src / f.first).parent_path());
    WriteFile(src / f.first, f.second);
  }
  fs::create_directories(src / "empty folder" / "empty inside");
  for (const char* level : {"--compress=1", "--compress=0"}) {
    const fs::path out = tmp.path / ("out " + std::string(level + 11));
    ASSERT_EQ(Cli({"build", "--name", "アプリ", "--folder", src.string(), "--out", archive,
                   "--stub", stub.string(), level}),
              kExitOk) << console.err;
    ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
    EXPECT_EQ(console.out, "8 files extracted into " + out.string() + "\n");
    EXPECT_TRUE(TreeOf(out) == TreeOf(src)) << level;
    // Again into the same folder, one file changed there: every name replaced by its own.
    WriteFile(out / "bin" / "deep" / "er" / "est.dat", "changed");
    ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
    EXPECT_TRUE(TreeOf(out) == TreeOf(src)) << level;
  }
  // A stored archive (made by hand) unpacks as well, folders first.
  const Bytes stored = Make(Good());
  WriteArchive(archive, stored);
  const fs::path out = tmp.path / "stored";
  ASSERT_EQ(Cli({"extract", "--quiet", archive, out.string()}), kExitOk) << console.err;
  EXPECT_EQ(console.out, "");
  const std::map<std::string, std::string> want = {
      {"docs", "<folder>"}, {"docs/read me.txt", "hello"}, {"empty", "<folder>"},
      {"日本語.txt", "にほんご"}, {"café 😀.bin", std::string(300, 'z')}};
  EXPECT_TRUE(TreeOf(out) == want);
}

TEST_F(Format2CliTest, VerifyAndExtractUndoTheX86FilterOfProgramFiles) {
  fs::remove_all(src);
  fs::create_directories(src);
  for (const ProgramFile& f : ProgramFiles()) WriteFile(src / f.name, f.bytes);
  ASSERT_EQ(Cli({"build", "--name", "アプリ", "--folder", src.string(), "--out", archive, "--stub",
                 stub.string(), "--compress=1"}),
            kExitOk) << console.err;
  ASSERT_EQ(Parse(ReadFile(archive)).x86Ranges.size(), 3u);
  ASSERT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  const fs::path out = tmp.path / "out";
  ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
  EXPECT_TRUE(TreeOf(out) == TreeOf(src));
}

TEST_F(Format2CliTest, ExtractOfAnArchiveTheCheckOrTheDataCrcRefusesWritesNothing) {
  std::vector<std::pair<std::string, Bytes>> rows;
  for (const HostileRow& r : HostileRows()) rows.push_back({r.what, Make(r.hand)});
  Hand h = Good();
  h.wrongDataCrc = true;
  rows.push_back({"the data's CRC", Make(h)});
  Bytes flipped = Make(Good());
  flipped[flipped.size() - 30] ^= 0x40;
  rows.push_back({"a byte of the data flipped", flipped});
  Bytes cut = Make(Good());
  cut.erase(cut.end() - 40, cut.end() - 20);
  rows.push_back({"the data cut short", cut});
  // A compressed archive damaged in its stream, its outer CRCs left as they were.
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  const std::string built = ReadFile(archive);
  Bytes stream(built.begin(), built.end());
  stream[stream.size() - 16 - 40] ^= 0x10;
  rows.push_back({"a byte of the stream flipped", stream});
  Bytes shortStream(built.begin(), built.end());
  shortStream.erase(shortStream.end() - 16 - 10, shortStream.end() - 16);
  rows.push_back({"the stream cut short", shortStream});
  for (const auto& r : rows) {
    WriteArchive(archive, r.second);
    const fs::path out = tmp.path / "x";
    EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed) << r.first;
    EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << r.first << ": " << console.err;
    EXPECT_FALSE(fs::exists(out)) << r.first;
  }
}

TEST_F(Format2CliTest, ExtractStopsAtAFileWhoseBytesAreNotItsOwnAndRemovesIt) {
  // Stored, made by hand: the third file's CRC is not its bytes' (the outer CRCs match).
  Hand h = Good();
  h.entries[3].crcGiven = true;
  h.entries[3].crc = 1234;
  WriteArchive(archive, Make(h));
  const fs::path out = tmp.path / "x";
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_EQ(console.err, archive + ": damaged archive: 日本語.txt: CRC mismatch\n");
  const std::map<std::string, std::string> before = {
      {"docs", "<folder>"}, {"docs/read me.txt", "hello"}, {"empty", "<folder>"}};
  EXPECT_TRUE(TreeOf(out) == before);  // the file removed, those before it kept, none after
  // Where the name existed, the file there stays as it was.
  WriteFile(out / "日本語.txt", "old");
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_EQ(ReadFile(out / "日本語.txt"), "old");
  EXPECT_EQ(TreeOf(out).size(), before.size() + 1);  // no fresh file left behind

  // In a compressed stream whose decoding goes wrong (the CRCs made to match): the file it was
  // writing is removed, and every file left is whole.
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  std::string b = ReadFile(archive);
  const Parsed p = Parse(b);
  b[b.size() - 16 - size_t(p.packed) / 2] ^= 0x55;
  Reseal(&b);
  WriteFile(archive, b);
  const fs::path damaged = tmp.path / "damaged";
  EXPECT_EQ(Cli({"extract", archive, damaged.string()}), kExitFailed);
  EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << console.err;
  const std::map<std::string, std::string> source = TreeOf(src);
  for (const auto& f : TreeOf(damaged)) {
    ASSERT_TRUE(source.count(f.first)) << f.first;
    EXPECT_TRUE(source.at(f.first) == f.second) << f.first;
  }
}

TEST_F(Format2CliTest, ExtractNeverWritesThroughALinkPlantedInAReusedFolder) {
  WriteArchive(archive, Make(Good()));
  const fs::path out = tmp.path / "x", outside = tmp.path / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  WriteFile(outside / "日本語.txt", "outside");
  // A link where a file goes is replaced by the file; its target is left alone.
  fs::create_symlink(outside / "日本語.txt", out / "日本語.txt");
  ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
  EXPECT_FALSE(fs::is_symlink(out / "日本語.txt"));
  EXPECT_EQ(ReadFile(out / "日本語.txt"), "にほんご");
  EXPECT_EQ(ReadFile(outside / "日本語.txt"), "outside");
  // A link where a folder goes is refused before any file is made.
  fs::remove_all(out);
  fs::create_directories(out);
  fs::create_directory_symlink(outside, out / "docs");
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_NE(console.err.find("cannot create the folder: " + (out / "docs").string()),
            std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(outside / "read me.txt"));
  EXPECT_FALSE(fs::exists(out / "日本語.txt"));
}

TEST_F(Format2CliTest, ExtractRefusesAPathTheHostCannotHoldBeforeMakingAnything) {
  // 100 Japanese characters are 100 UTF-16 units (the archive holds them) but 300 bytes of
  // UTF-8, more than a name on the host may have.
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "日";
  Hand h = Good();
  h.entries.push_back(File(longName));
  WriteArchive(archive, Make(h));
  const fs::path out = tmp.path / "x";
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_NE(console.err.find("the file's path is too long for this system: " +
                             (out / longName).string()),
            std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(out));
  // A folder so deep that the whole path is too long.
  WriteArchive(archive, Make(Good()));
  const fs::path deep = tmp.path / std::string(200, 'd') / std::string(4000, 'e');
  EXPECT_EQ(Cli({"extract", archive, deep.string()}), kExitFailed);
  EXPECT_NE(console.err.find("too long"), std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(tmp.path / std::string(200, 'd')));
}

}  // namespace
}  // namespace cli
}  // namespace qrv
