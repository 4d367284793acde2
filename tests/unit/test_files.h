// Files and folders for the tests: whole-file reads and writes, a fresh temporary folder, the
// bytes of an archive made with the writer's pieces, a format-2 archive made by hand (sound or
// hostile, one rule per row), and a format-2 archive read back by liblzma and zlib.
#pragma once
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
#include "tests/unit/lzma2_bytes.h"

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

// ---- a format-2 archive by hand, stored, every field open to damage -----------------------

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
inline void Put32(Bytes& b, uint32_t v) { Put16(b, uint16_t(v)), Put16(b, uint16_t(v >> 16)); }
inline void Put64(Bytes& b, uint64_t v) { Put32(b, uint32_t(v)), Put32(b, uint32_t(v >> 32)); }

struct HandEntry {
  std::string path;
  std::string data;
  uint8_t kind = 0;  // 0 file, 1 folder
  bool sizeGiven = false;
  uint64_t size = 0;
  bool crcGiven = false;
  uint32_t crc = 0;
  int32_t lengthExtra = 0;  // added to its path length in the column
  uint64_t time = 0;        // of last write, 100 ns since 1601
  uint8_t attributes = 0;   // bit 0 read-only
};
inline HandEntry File(const std::string& path, const std::string& data = "x") { return {path, data}; }
inline HandEntry Folder(const std::string& path) { return {path, "", 1}; }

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
  // The data: the files' bytes as they are, or one raw LZMA2 stream of them by liblzma (method
  // 1, its dictionary property), changed by changeData before its size and CRC are taken.
  bool lzma2Data = false;
  std::function<void(Bytes&)> changeData;
  bool wrongMetaCrc = false, wrongDataCrc = false;
  // An x86 range table behind the data (set flag bit 1 for it), and whether the CRC leaves it out.
  Bytes x86Table;
  bool x86TableOutsideCrc = false;
};

// A table of x86 ranges: (start, length) pairs of 64 bits each.
inline Bytes X86Table(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  Bytes t;
  for (const auto& r : ranges) Put64(t, r.first), Put64(t, r.second);
  return t;
}

inline Bytes Make(const Hand& h) {
  // The columns: kinds, path lengths, sizes, the paths, then the times, attributes and CRCs.
  Bytes kinds, lengths, sizes, times, attributes, crcs, paths;
  std::string data;
  for (const HandEntry& e : h.entries) {
    kinds.push_back(e.kind);
    Put16(lengths, uint16_t(int32_t(e.path.size()) + e.lengthExtra));
    Put64(sizes, e.sizeGiven ? e.size : e.data.size());
    Put32(crcs, e.crcGiven ? e.crc : e.kind == 1 ? 0 : ZlibCrc(e.data));
    Put64(times, e.time);
    attributes.push_back(e.attributes);
    paths.insert(paths.end(), e.path.begin(), e.path.end());
    data += e.data;
  }
  Bytes unpacked = kinds;
  for (const Bytes* column : {&lengths, &sizes, &paths, &times, &attributes, &crcs}) {
    unpacked.insert(unpacked.end(), column->begin(), column->end());
  }
  Bytes region(data.begin(), data.end());
  if (h.lzma2Data) region = RawLzma2(region);
  if (h.changeData) h.changeData(region);
  Bytes dir = h.lzma2Directory ? RawLzma2(unpacked) : unpacked;
  if (h.changeStream) h.changeStream(dir);
  const int32_t dExtra = h.directoryLengthExtra;
  const uint32_t d = uint32_t(int32_t(unpacked.size()) + dExtra);
  const uint32_t q = uint32_t(int32_t(dir.size()) + (h.lzma2Directory ? 0 : dExtra) + h.directoryPackedExtra);
  Bytes header;
  Put16(header, h.version);
  header.push_back(h.lzma2Data ? 1 : h.method);
  header.push_back(h.lzma2Data ? 16 : h.prop);  // 1 MiB: more than the stream reaches
  Put32(header, h.flags);
  Put64(header, uint64_t(int64_t(data.size()) + h.unpackedExtra));
  Put64(header, uint64_t(int64_t(region.size()) + h.packedExtra));
  Put32(header, ZlibCrc(region) ^ (h.wrongDataCrc ? 1 : 0));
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
  file.insert(file.end(), region.begin(), region.end());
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

// A sound archive of two folders and three files, names of every width.
inline Hand Good() {
  Hand h;
  h.entries = {Folder("docs"), File("docs/read me.txt", "hello"), Folder("empty"),
               File("日本語.txt", "にほんご"), File("café 😀.bin", std::string(300, 'z'))};
  return h;
}

// One row per rule: what is wrong, and the error the check gives for it.
struct HostileRow {
  const char* what;
  Hand hand;
  ArchiveError error;
};

inline std::vector<HostileRow> HostileRows() {
  std::vector<HostileRow> rows;
  auto row = [&rows](const char* what, ArchiveError e, auto change) {
    Hand h = Good();
    change(h);
    rows.push_back({what, h, e});
  };
  auto named = [&row](const char* what, ArchiveError e, std::string path) {
    row(what, e, [path](Hand& h) { h.entries.push_back(File(path)); });
  };
  // Header fields.
  row("version 3", ArchiveError::kBadVersion, [](Hand& h) { h.version = 3; });
  row("method 2", ArchiveError::kBadMethod, [](Hand& h) { h.method = 2; });
  row("stored with a dictionary", ArchiveError::kBadDictionary, [](Hand& h) { h.prop = 1; });
  row("dictionary above 64 MiB", ArchiveError::kBadDictionary, [](Hand& h) { h.method = 1, h.prop = 29; });
  row("unknown flag bit 2", ArchiveError::kUnknownFlags, [](Hand& h) { h.flags = 4; });
  row("unknown flag bit 31", ArchiveError::kUnknownFlags, [](Hand& h) { h.flags = 1u << 31; });
  row("name of 256 bytes", ArchiveError::kBadHeaderText, [](Hand& h) { h.appName = std::string(256, 'n'); });
  row("command of 1024 bytes", ArchiveError::kBadHeaderText, [](Hand& h) { h.cmd = std::string(1024, 'c'); });
  row("NUL in the name", ArchiveError::kBadHeaderText, [](Hand& h) { h.appName = std::string("a\0b", 3); });
  row("name not UTF-8", ArchiveError::kBadHeaderText, [](Hand& h) { h.appName = "\x82\xA0"; });
  // Offsets and sizes.
  row("header offset past the trailer", ArchiveError::kHeaderOutside, [](Hand& h) { h.headerOffsetExtra = 1 << 20; });
  row("header offset 2^64 - 1", ArchiveError::kHeaderOutside, [](Hand& h) { h.headerOffsetExtra = -18; });
  row("directory past the end", ArchiveError::kDirectoryOutside, [](Hand& h) { h.directoryLengthExtra = 4096; });
  row("LZMA2 directory past the end", ArchiveError::kDirectoryOutside, [](Hand& h) {
    h.lzma2Directory = true, h.directoryPackedExtra = 4096;
  });
  row("directory longer than 64 MiB", ArchiveError::kDirectoryOutside, [](Hand& h) {
    h.lzma2Directory = true, h.directoryLengthExtra = 64 << 20;
  });
  // The directory's method and its two lengths.
  row("directory method 2", ArchiveError::kBadDirectoryMethod, [](Hand& h) { h.directoryMethod = 2; });
  row("directory method 255", ArchiveError::kBadDirectoryMethod, [](Hand& h) { h.directoryMethod = 255; });
  row("stored directory whose Q is not D", ArchiveError::kBadDirectoryMethod, [](Hand& h) {
    h.directoryPackedExtra = -1;
  });
  row("LZMA2 directory of 0 bytes", ArchiveError::kBadDirectoryMethod, [](Hand& h) {
    h.entries.clear(), h.lzma2Directory = true;
  });
  row("LZMA2 stream gives fewer than D bytes", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true, h.directoryLengthExtra = 1;
  });
  row("LZMA2 stream gives more than D bytes", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true, h.directoryLengthExtra = -1;
  });
  row("LZMA2 end marker before the Q-th byte", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true;
    h.changeStream = [](Bytes& b) { b.insert(b.end(), {0, 0}); };
  });
  row("LZMA2 end marker after the Q-th byte", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true, h.directoryPackedExtra = -1, h.packedExtra = 1, h.method = 1;
  });
  row("LZMA2 directory damaged, its CRC made to match", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true;
    h.changeStream = [](Bytes& b) { b[b.size() / 2] ^= 0x55; };
  });
  row("LZMA2 directory that is a stored stream", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    h.directoryMethod = 1;  // the columns as they are, read as chunks
  });
  row("packed size one more", ArchiveError::kLayoutMismatch, [](Hand& h) { h.packedExtra = 1, h.unpackedExtra = 1; });
  row("stored but packed is not unpacked", ArchiveError::kBadMethod, [](Hand& h) { h.packedExtra = 1; });
  row("sizes add up to less", ArchiveError::kTotalMismatch, [](Hand& h) { h.method = 1, h.unpackedExtra = -1; });
  row("sizes add up to more", ArchiveError::kTotalMismatch, [](Hand& h) { h.method = 1, h.unpackedExtra = 1; });
  row("a size of 2^64 - 1", ArchiveError::kTotalMismatch, [](Hand& h) {
    h.entries[1].sizeGiven = true, h.entries[1].size = ~uint64_t(0);
  });
  // Integrity.
  row("header or directory changed", ArchiveError::kMetaCrc, [](Hand& h) { h.wrongMetaCrc = true; });
  // Entries.
  row("one entry more than stated", ArchiveError::kBadEntry, [](Hand& h) { h.countExtra = -1; });
  row("one entry fewer than stated", ArchiveError::kBadEntry, [](Hand& h) { h.countExtra = 1; });
  row("kind 2", ArchiveError::kBadEntry, [](Hand& h) { h.entries[2].kind = 2; });
  row("entry cut short", ArchiveError::kBadEntry, [](Hand& h) {
    h.method = 1, h.directoryLengthExtra = -1, h.packedExtra = 1;
  });
  row("a byte behind the paths", ArchiveError::kBadEntry, [](Hand& h) {
    h.directoryLengthExtra = 1, h.packedExtra = -1, h.method = 1;
  });
  row("path lengths add up to more than D", ArchiveError::kBadEntry, [](Hand& h) { h.entries[4].lengthExtra = 1; });
  row("path lengths add up to less than D", ArchiveError::kBadEntry, [](Hand& h) { h.entries[4].lengthExtra = -1; });
  row("path lengths wrong in an LZMA2 directory", ArchiveError::kBadEntry, [](Hand& h) {
    h.lzma2Directory = true, h.entries[4].lengthExtra = 1;
  });
  row("more entries than the columns hold", ArchiveError::kBadEntry, [](Hand& h) { h.countExtra = 1000; });
  row("folder with a size", ArchiveError::kBadFolder, [](Hand& h) { h.entries[0].sizeGiven = true, h.entries[0].size = 1; });
  row("folder with a CRC", ArchiveError::kBadFolder, [](Hand& h) { h.entries[2].crcGiven = true, h.entries[2].crc = 5; });
  // Paths: UTF-8, components.
  named("empty path", ArchiveError::kBadPath, "");
  named("path of 1024 bytes", ArchiveError::kBadPath, std::string(1024, 'p'));
  named("overlong slash C0 AF", ArchiveError::kBadPath, "a\xC0\xAF" "b");
  named("overlong E0 80 AF", ArchiveError::kBadPath, "a\xE0\x80\xAF");
  named("surrogate ED A0 80", ArchiveError::kBadPath, "a\xED\xA0\x80");
  named("above U+10FFFF", ArchiveError::kBadPath, "a\xF4\x90\x80\x80");
  named("stray continuation byte", ArchiveError::kBadPath, "a\x80");
  named("cut-short sequence", ArchiveError::kBadPath, "a\xE3\x81");
  named("NUL", ArchiveError::kBadPath, std::string("a\0b", 3));
  for (const char* c : {"a<b", "a>b", "a\"b", "a\\b", "a|b", "a?b", "a*b", "a\x01" "b", "a\x1F" "b"}) {
    named("forbidden character", ArchiveError::kUnsafeName, c);
  }
  const struct {
    const char* what;
    const char* path;
  } unsafe[] = {
      {"stream name", "a.txt:evil"}, {"drive", "C:x"}, {"drive and root", "C:/x"},
      {"absolute", "/etc/x"}, {"empty component", "docs//x"}, {"trailing slash", "docs/"},
      {"dot", "."}, {"dot component", "docs/./x"}, {"dot dot", ".."},
      {"climbing out", "docs/../../x"}, {"trailing dot", "docs/x."}, {"trailing blank", "x "},
  };
  for (const auto& u : unsafe) named(u.what, ArchiveError::kUnsafeName, u.path);
  for (const char* d : {"CON", "prn", "Aux.txt", "NUL.tar.gz", "COM1", "com9.log", "LPT1", "lpt9",
                        "COM\xC2\xB9", "LPT\xC2\xB2.txt", "com\xC2\xB3", "CON .txt", "CONIN$",
                        "conout$.x", "docs/NUL"}) {
    named("device name", ArchiveError::kUnsafeName, d);
  }
  named("256 UTF-16 units", ArchiveError::kUnsafeName, std::string(256, 'u'));
  std::string emoji128;
  for (int i = 0; i < 128; ++i) emoji128 += "\xF0\x9F\x98\x80";  // 2 units each
  named("128 emoji: 256 units", ArchiveError::kUnsafeName, emoji128);
  // Two paths Windows takes for one.
  named("ASCII case", ArchiveError::kDuplicatePath, "DOCS/READ ME.TXT");
  named("accented case", ArchiveError::kDuplicatePath, "CAFÉ 😀.BIN");
  row("Cyrillic pair", ArchiveError::kDuplicatePath, [](Hand& h) { h.entries.push_back(File("Ё")), h.entries.push_back(File("ё")); });
  row("Greek final sigma", ArchiveError::kDuplicatePath, [](Hand& h) { h.entries.push_back(File("Σ")), h.entries.push_back(File("ς")); });
  row("fullwidth letters", ArchiveError::kDuplicatePath, [](Hand& h) { h.entries.push_back(File("ａ")), h.entries.push_back(File("Ａ")); });
  row("folder and file at one path", ArchiveError::kDuplicatePath, [](Hand& h) { h.entries.push_back(File("EMPTY")); });
  row("the same path twice", ArchiveError::kDuplicatePath, [](Hand& h) { h.entries.push_back(File("日本語.txt")); });
  // The data stream, its CRC made to match: it ends exactly at its packed size, as the
  // directory's does.
  auto stream = [&row](const char* what, void (*change)(Bytes&)) {
    row(what, ArchiveError::kBadDataStream, [change](Hand& h) { h.lzma2Data = true, h.changeData = change; });
  };
  stream("960 bytes behind the data's end marker", [](Bytes& b) { b.insert(b.end(), 960, 0); });
  stream("a byte behind the data's end marker", [](Bytes& b) { b.push_back(1); });
  stream("the data's end marker gone", [](Bytes& b) { b.pop_back(); });
  stream("a data chunk reaching past the region", [](Bytes& b) { b[4] += 1; });
  stream("a control byte no data chunk has", [](Bytes& b) { b[0] = 0x03; });
  // Folders.
  row("a file used as a folder", ArchiveError::kNoParent, [](Hand& h) { h.entries.push_back(File("日本語.txt/x")); });
  row("a folder not listed", ArchiveError::kNoParent, [](Hand& h) { h.entries.push_back(File("nowhere/x")); });
  row("a folder listed after its file", ArchiveError::kNoParent, [](Hand& h) {
    h.entries.push_back(File("later/x")), h.entries.push_back(Folder("later"));
  });
  row("a folder whose folder is a file, case apart", ArchiveError::kNoParent, [](Hand& h) {
    h.entries.push_back(Folder("日本語.TXT/sub"));
  });
  // The parent a path names is the folder listed, byte for byte: Windows would take "Sub" for
  // "sub", a case-sensitive file system would not.
  row("a folder listed in another case", ArchiveError::kNoParent, [](Hand& h) {
    h.entries.push_back(Folder("sub")), h.entries.push_back(File("first.txt"));
    h.entries.push_back(File("Sub/b.txt"));
  });
  row("an inner folder listed in another case", ArchiveError::kNoParent, [](Hand& h) {
    h.entries.push_back(Folder("docs/inner")), h.entries.push_back(Folder("DOCS/inner/deeper"));
  });
  // The x86 range table behind LZMA2 data (Good() has 317 bytes of files).
  auto x86 = [&row](const char* what, ArchiveError e, Bytes table, auto change) {
    row(what, e, [table, change](Hand& h) {
      h.lzma2Data = true, h.flags = kFlagX86Ranges, h.x86Table = table;
      change(h);
    });
  };
  const auto none = [](Hand&) {};
  x86("x86 ranges with stored data", ArchiveError::kBadX86Ranges, X86Table({{0, 10}}),
      [](Hand& h) { h.lzma2Data = false; });
  x86("x86 flag without a table", ArchiveError::kBadX86Ranges, {}, none);
  x86("x86 table of 15 bytes", ArchiveError::kBadX86Ranges, Bytes(15, 0), none);
  x86("x86 table of 17 bytes", ArchiveError::kBadX86Ranges, X86Table({{0, 5}}), [](Hand& h) {
    h.x86Table.push_back(0);
  });
  std::vector<std::pair<uint64_t, uint64_t>> many;
  for (uint64_t i = 0; i < 1025; ++i) many.push_back({i % 300, 1});
  x86("x86 table of 1025 ranges", ArchiveError::kBadX86Ranges, X86Table(many), none);
  x86("x86 range of 0 bytes", ArchiveError::kBadX86Ranges, X86Table({{0, 5}, {10, 0}}), none);
  x86("x86 range past the stream", ArchiveError::kBadX86Ranges, X86Table({{300, 18}}), none);
  x86("x86 range starting past the stream", ArchiveError::kBadX86Ranges, X86Table({{318, 1}}), none);
  x86("x86 range starting at 2^64 - 1", ArchiveError::kBadX86Ranges, X86Table({{~uint64_t(0), 1}}), none);
  x86("x86 range of 2^64 - 1 bytes", ArchiveError::kBadX86Ranges, X86Table({{1, ~uint64_t(0)}}), none);
  x86("x86 ranges overlapping", ArchiveError::kBadX86Ranges, X86Table({{0, 10}, {9, 5}}), none);
  x86("x86 ranges out of order", ArchiveError::kBadX86Ranges, X86Table({{20, 5}, {0, 5}}), none);
  x86("packed size reaching past the x86 table", ArchiveError::kLayoutMismatch, X86Table({{0, 5}}),
      [](Hand& h) { h.packedExtra = 17; });
  x86("x86 table without its flag", ArchiveError::kLayoutMismatch, X86Table({{0, 5}}),
      [](Hand& h) { h.flags = 0; });
  x86("x86 table outside the CRC", ArchiveError::kMetaCrc, X86Table({{0, 5}}),
      [](Hand& h) { h.x86TableOutsideCrc = true; });
  // The ranges are read with the directory and checked once the CRC has matched.
  x86("x86 ranges out of order outside the CRC", ArchiveError::kMetaCrc,
      X86Table({{20, 5}, {0, 5}}), [](Hand& h) { h.x86TableOutsideCrc = true; });
  x86("x86 ranges without entries, outside the CRC", ArchiveError::kBadX86Ranges,
      X86Table({{0, 1}}), [](Hand& h) { h.entries.clear(), h.x86TableOutsideCrc = true; });
  return rows;
}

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
