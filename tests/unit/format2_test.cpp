// Format 2: the full check against hand-made archives (one row per rule), the folding and the
// strict UTF-8 it stands on, and the command line over format-2 archives (the compressed
// build's own tests are in build_test.cpp).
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
#include "container/file_time.h"
#include "container/format2.h"
#include "container/lzma2_decoder.h"
#include "container/open.h"
#include "container/reader.h"
#include "container/utf.h"
#include "pack/format2_writer.h"
#include "pack/platform/platform.h"
#include "pack/platform/pool.h"
#include "tests/unit/lzma2_bytes.h"
#include "tests/unit/test_files.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing_files::ReadFile;
using testing_files::TempFolder;
using testing_files::WriteFile;
using testing_files::Get;
using testing_files::Parse;
using testing_files::Parsed;
using testing_files::ProgramFile;
using testing_files::ProgramFiles;
using testing_files::ZlibCrc;

// Numbers go in lowest byte first whatever the host's byte order, because the bytes are cut out by
// shifts: 0x1234 is appended as 34 12. Put32 and Put64 build on this, low half first, and the
// comma operator keeps the two pushes in that order.
void Put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(Bytes& b, uint32_t v) { Put16(b, uint16_t(v)), Put16(b, uint16_t(v >> 16)); }
void Put64(Bytes& b, uint64_t v) { Put32(b, uint32_t(v)), Put32(b, uint32_t(v >> 32)); }
// Overwrites four bytes already in the buffer, lowest first, and never grows it, so the caller
// must make sure that at + 4 is within the size. The signed-archive test needs this, as it learns
// its table's offset only after the file is built.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// ---- a format-2 archive by hand, stored, every field open to damage -----------------------

struct HandEntry {
  // One entry as Make will write it. With the defaults its columns agree with its path and data;
  // each "Given" flag swaps one derived value for a chosen one, so that a test can break a single
  // rule and leave the others kept.
  std::string path;
  std::string data;
  uint8_t kind = 0;  // 0 file, 1 folder
  // A flag of its own is needed because every 64-bit number, 0 included, is a size a test may want
  // to state. While it is false, the column gets data.size().
  bool sizeGiven = false;
  uint64_t size = 0;
  // Without it the column gets the CRC of data, or 0 for a folder. The outer CRCs are taken over
  // whatever ends up in the column, so a false value here leaves them matching.
  bool crcGiven = false;
  uint32_t crc = 0;
  // Only the number in the length column moves; the path's own bytes are written whole. With +1
  // the lengths claim one byte more than the paths column holds.
  int32_t lengthExtra = 0;  // added to its path length in the column
  uint64_t time = 0;        // of last write, 100 ns since 1601
  uint8_t attributes = 0;   // bit 0 read-only
};
HandEntry File(const std::string& path, const std::string& data = "x") { return {path, data}; }
// Kind 1 with no data, so the size column gets 0 and Make writes a CRC of 0, which is what the
// check wants of a folder.
HandEntry Folder(const std::string& path) { return {path, "", 1}; }

// A description of a whole archive whose defaults are valid. Make derives each length, offset and
// CRC from the contents and then adds the "Extra" amounts, so a zero extra means the truth and a
// test states only its deviation. Hand is copied freely: each hostile row keeps its own.
struct Hand {
  std::vector<HandEntry> entries;
  // These 17 bytes come before the header, so 17 is the header offset that the tests expect. No
  // CRC in the archive covers them.
  std::string image = "MZ stand-in image";
  std::string appName = "App";
  std::string cmd = "run.exe";
  uint16_t version = 2;
  uint8_t method = 0;
  uint8_t prop = 0;
  uint32_t flags = 0;
  // Added to the sizes stated in the header, while the data itself stays as it is. Stored data
  // must state both sizes alike, so a test that moves just one of them usually sets method to 1 as
  // well.
  int64_t unpackedExtra = 0, packedExtra = 0;
  int32_t countExtra = 0;
  // Added to the header offset in the trailer. With the 17-byte image, -18 gives -1, which as an
  // unsigned 64-bit number is 2^64 - 1.
  int64_t headerOffsetExtra = 0;
  // The directory: stored (D and Q one length, directoryLengthExtra moves both) or LZMA2 by
  // liblzma (directoryLengthExtra moves D alone); its method byte, Q, the stream as stored.
  bool lzma2Directory = false;
  // Overrides only the method byte. The directory is still written as lzma2Directory says, so a
  // stored directory can be labelled LZMA2, and unknown methods such as 2 or 255 can be stated.
  int directoryMethod = -1;  // -1: as lzma2Directory says
  int32_t directoryLengthExtra = 0, directoryPackedExtra = 0;
  // Runs before Q and the trailer's CRC are computed, so the damage it does is covered by a
  // matching CRC and has to be found by the decoder or the entry checks.
  std::function<void(Bytes&)> changeStream;  // applied to the directory as stored
  // The data: the files' bytes as they are, or one raw LZMA2 stream of them by liblzma (method
  // 1, its dictionary property), changed by changeData before its size and CRC are taken.
  bool lzma2Data = false;
  std::function<void(Bytes&)> changeData;
  // Each flips the lowest bit of the CRC written, which makes it certain to differ from the right
  // one.
  bool wrongMetaCrc = false, wrongDataCrc = false;
  // An x86 range table behind the data (set flag bit 1 for it), and whether the CRC leaves it out.
  Bytes x86Table;
  bool x86TableOutsideCrc = false;
};

// A table of x86 ranges: (start, length) pairs of 64 bits each.
Bytes X86Table(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  // Each range takes 16 bytes, so two ranges give a table of 32. Nothing is checked or sorted
  // here, which lets the tests write ranges that overlap, run backwards or wrap around.
  Bytes t;
  for (const auto& r : ranges) Put64(t, r.first), Put64(t, r.second);
  return t;
}

// Builds the file from front to back: image, header, directory, data region, x86 table and a
// 16-byte trailer. Sizes and CRCs are taken after the change functions have run, so by default
// damage is sealed in under matching CRCs, and only the "wrong" and "Extra" fields make the
// statements disagree with the bytes.
Bytes Make(const Hand& h) {
  // The columns: kinds, path lengths, sizes, the paths, then the times, attributes and CRCs.
  Bytes kinds, lengths, sizes, times, attributes, crcs, paths;
  std::string data;
  for (const HandEntry& e : h.entries) {
    kinds.push_back(e.kind);
    // The sum is done in signed 32 bits so that a negative lengthExtra works, then cut to the 16
    // bits of the column.
    Put16(lengths, uint16_t(int32_t(e.path.size()) + e.lengthExtra));
    Put64(sizes, e.sizeGiven ? e.size : e.data.size());
    Put32(crcs, e.crcGiven ? e.crc : e.kind == 1 ? 0 : ZlibCrc(e.data));
    Put64(times, e.time);
    attributes.push_back(e.attributes);
    paths.insert(paths.end(), e.path.begin(), e.path.end());
    // The data region is the entries' bytes joined in entry order without gaps, so an entry's
    // offset is the sum of the sizes before it. The directory therefore has no offset column.
    data += e.data;
  }
  // An entry takes 1 + 2 + 8 + 8 + 1 + 4 = 24 bytes besides its path, so five entries take 120
  // bytes plus their paths. The CRC column stands last, which lets a later test reach the last
  // entry's CRC by counting back from the end.
  Bytes unpacked = kinds;
  for (const Bytes* column : {&lengths, &sizes, &paths, &times, &attributes, &crcs}) {
    unpacked.insert(unpacked.end(), column->begin(), column->end());
  }
  // The region is compressed first and changed afterwards, so changeData sees the bytes as stored.
  // The header's packed size and data CRC then come from the changed region, while the unpacked
  // size still comes from the plain data.
  Bytes region(data.begin(), data.end());
  if (h.lzma2Data) region = RawLzma2(region);
  if (h.changeData) h.changeData(region);
  Bytes dir = h.lzma2Directory ? RawLzma2(unpacked) : unpacked;
  if (h.changeStream) h.changeStream(dir);
  const int32_t dExtra = h.directoryLengthExtra;
  const uint32_t d = uint32_t(int32_t(unpacked.size()) + dExtra);
  // Q is the stored length of the directory. For a stored one directoryLengthExtra is added here
  // too, so D and Q move together; for LZMA2 it moves D alone. directoryPackedExtra moves Q in
  // both cases, and is the way to make a stored directory's Q differ from its D.
  const uint32_t q = uint32_t(int32_t(dir.size()) + (h.lzma2Directory ? 0 : dExtra) + h.directoryPackedExtra);
  Bytes header;
  Put16(header, h.version);
  // LZMA2 data forces method 1 and its own dictionary property. Otherwise method and prop are
  // written as given, which lets a test state method 1 over plain bytes when the check will fail
  // before any decoding.
  header.push_back(h.lzma2Data ? 1 : h.method);
  header.push_back(h.lzma2Data ? 16 : h.prop);  // 1 MiB: more than the stream reaches
  Put32(header, h.flags);
  Put64(header, uint64_t(int64_t(data.size()) + h.unpackedExtra));
  Put64(header, uint64_t(int64_t(region.size()) + h.packedExtra));
  Put32(header, ZlibCrc(region) ^ (h.wrongDataCrc ? 1 : 0));
  // The fixed part of the header is 45 bytes: the entry count stands at 28, D at 32, Q at 36, the
  // directory's method at 40 and the two text lengths at 41 and 43. The texts start at 45. Reseal
  // uses the same offsets, so a change here must be made there as well.
  Put32(header, uint32_t(int32_t(h.entries.size()) + h.countExtra));
  Put32(header, d);
  Put32(header, q);
  header.push_back(uint8_t(h.directoryMethod >= 0 ? h.directoryMethod : h.lzma2Directory ? 1 : 0));
  // The two lengths come before both texts, and neither text has a terminating zero. A zero byte
  // inside a name is therefore written as part of it and left for the check to find.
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
    // zlib's crc32 carries on from the value passed in, so the result equals one CRC over header,
    // directory and table joined, though the data region lies between them in the file.
    metaCrc = uint32_t(crc32(metaCrc, h.x86Table.data(), uInt(h.x86Table.size())));
  }
  // The trailer is 8 bytes of header offset, 4 of tag and 4 of CRC, and it closes the file. The
  // offset and the tag are not part of the CRC beside them.
  Put64(file, uint64_t(int64_t(h.image.size()) + h.headerOffsetExtra));
  file.insert(file.end(), {'Q', 'R', 'V', '2'});
  Put32(file, metaCrc ^ (h.wrongMetaCrc ? 1 : 0));
  return file;
}

// The result of one Open with the buffers it filled. The layout may point into directory, as its
// x86Ranges does, so the vectors must live as long as the layout is used, and the layout of a
// copied Opened would still point into the first one's buffer.
struct Opened {
  ArchiveError error;
  ArchiveLayout layout;
  Bytes directory, scratch;
};

// Runs the reader over a file held in memory, with format 2 as the only format on offer, so a
// format-1 file ends in kNoTag instead of being opened. The data's CRC is not compared here: an
// archive with a wrong one still opens, and CheckDataCrc has to find it.
Opened Open(const Bytes& file) {
  Opened o;
  ByteView m = {file.data(), file.size()};
  uint8_t* dir = nullptr;
  const LayoutFormat* formats[] = {&kFormat2};
  // AllocateInVector puts the reader's memory into the two vectors of the result, so it is freed
  // with the result, also when the check fails halfway.
  o.error = OpenArchive(formats, 1, file.size(), ReadAtMemory, &m, 0, AllocateInVector,
                        &o.directory, &o.scratch, &o.layout, &dir);
  return o;
}

// The valid archive that most tests start from and then spoil. They rely on its order: entry 0 is
// the folder docs, 1 its file, 2 the folder empty, 3 and 4 two files with names outside ASCII. Its
// data is 5 + 12 + 300 = 317 bytes, so changing it shifts the numbers in many rows.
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
  // 24 bytes of fixed columns for each entry, then the paths in UTF-8 bytes, not characters. This
  // is D, and it must come out the same for both ways of storing the directory.
  uint32_t d = 24 * uint32_t(h.entries.size());
  for (const HandEntry& e : h.entries) d += uint32_t(e.path.size());
  for (int i = 0; i < 40; ++i) expected.push_back("docs/page-" + std::to_string(i) + ".html");
  for (bool lzma2 : {false, true}) {
    SCOPED_TRACE(lzma2 ? "LZMA2" : "stored");
    h.lzma2Directory = lzma2;
    const Bytes file = Make(h);
    Opened o = Open(file);
    ASSERT_EQ(o.error, ArchiveError::kNone) << ArchiveErrorText(o.error);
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
    // The image, the fixed header, "App" and "run.exe", then the directory as stored. The 45 here
    // is the header's fixed length and only happens to equal the number of entries.
    EXPECT_EQ(o.layout.dataOffset, 17 + 45 + 3 + 7 + o.layout.directoryPackedLength);
    ByteView m = {file.data(), file.size()};
    uint8_t buffer[7];  // a buffer smaller than the data: the CRC goes piece by piece
    EXPECT_EQ(CheckDataCrc(o.layout, ReadAtMemory, &m, buffer, sizeof buffer), ArchiveError::kNone);
    // The cursor hands out entries in the order listed and works out each offset as it goes. The
    // loop checks that against a running sum of sizes, so a folder, with its size of 0, must leave
    // the offset where it was.
    EntryCursor c = format2::FirstEntry(o.layout, o.directory.data());
    Entry e;
    std::vector<std::string> paths;
    uint64_t offset = 0;
    while (format2::NextEntry(&c, &e)) {
      const HandEntry& made = h.entries[paths.size()];
      // The path is taken with its length since it points into the paths column, where the next
      // path follows directly with no zero between them.
      paths.emplace_back(e.path, e.pathLength);
      EXPECT_EQ(uint8_t(e.kind), made.kind);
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
  // The two formats have different tags at different places, so a reader that tries one after the
  // other can't take one format's file for the other's.
  EXPECT_EQ(format1::Locate(file.size(), ReadAtMemory, &m, &layout), ArchiveError::kNoTag);
  // Bit 0 of the flags is known (wait, return the code, clean up).
  Hand waits = Good();
  waits.flags = kFlagWaitAndClean;
  EXPECT_EQ(Open(Make(waits)).error, ArchiveError::kNone);
}

TEST(Format2Reader, AFormat1ArchiveIsNoFormat2One) {
  // "QRVA" and a header offset of 0 at the end: format 1's trailer.
  Bytes file = {'M', 'Z', 0, 0, 0, 0, 0, 0, 'Q', 'R', 'V', 'A', 0, 0, 0, 0};
  EXPECT_EQ(Open(file).error, ArchiveError::kNoTag);
}

// One row per rule: what is wrong, and the error the check gives for it.
struct HostileRow {
  const char* what;
  Hand hand;
  ArchiveError error;
};

// Every row starts from a fresh Good() and breaks one rule, adjusting other fields only so that
// the check gets as far as that rule. The expected error therefore also fixes the order of the
// checks: where a row breaks two rules, the one named is the one that must be found first.
std::vector<HostileRow> HostileRows() {
  std::vector<HostileRow> rows;
  // The change is a template parameter, so each row can pass its own lambda. The Hand is stored by
  // value, and Make runs later in the tests that use the rows.
  auto row = [&rows](const char* what, ArchiveError e, auto change) {
    Hand h = Good();
    change(h);
    rows.push_back({what, h, e});
  };
  // The path is captured by value, since the change is kept apart from the argument that was
  // passed in. It is added as entry 5, after valid entries, so that duplicates can clash with
  // those.
  auto named = [&row](const char* what, ArchiveError e, std::string path) {
    row(what, e, [path](Hand& h) { h.entries.push_back(File(path)); });
  };
  // Header fields.
  row("version 3", ArchiveError::kBadVersion, [](Hand& h) { h.version = 3; });
  row("method 2", ArchiveError::kBadMethod, [](Hand& h) { h.method = 2; });
  row("stored with a dictionary", ArchiveError::kBadDictionary, [](Hand& h) { h.prop = 1; });
  // An LZMA2 dictionary property p stands for (2 + p % 2) << (p / 2 + 11) bytes. 28 gives 64 MiB,
  // the largest allowed here, and 29 gives 96 MiB. Method 1 is needed, as a stored archive would
  // be refused for having any dictionary.
  row("dictionary above 64 MiB", ArchiveError::kBadDictionary, [](Hand& h) { h.method = 1, h.prop = 29; });
  row("unknown flag bit 2", ArchiveError::kUnknownFlags, [](Hand& h) { h.flags = 4; });
  row("unknown flag bit 31", ArchiveError::kUnknownFlags, [](Hand& h) { h.flags = 1u << 31; });
  // One byte over the limit: 255 bytes of name fit, as the command-line test on text lengths
  // shows.
  row("name of 256 bytes", ArchiveError::kBadHeaderText, [](Hand& h) { h.appName = std::string(256, 'n'); });
  row("command of 1024 bytes", ArchiveError::kBadHeaderText, [](Hand& h) { h.cmd = std::string(1024, 'c'); });
  // The length is given because a string made from the bare literal would stop at the zero byte
  // and leave the valid name "a".
  row("NUL in the name", ArchiveError::kBadHeaderText, [](Hand& h) { h.appName = std::string("a\0b", 3); });
  // 0x82 is a continuation byte in UTF-8, so it cannot begin a character.
  row("name not UTF-8", ArchiveError::kBadHeaderText, [](Hand& h) { h.appName = "\x82\xA0"; });
  // Offsets and sizes.
  row("header offset past the trailer", ArchiveError::kHeaderOutside, [](Hand& h) { h.headerOffsetExtra = 1 << 20; });
  // 17 - 18 is -1, stored as 2^64 - 1. Adding the header's length to it would wrap round to a
  // small number, so the bounds check must not rely on such a sum.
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
    // D stays true and Q is one less. Nothing is unpacked in a stored directory, so the two
    // lengths have to be equal.
    h.directoryPackedExtra = -1;
  });
  row("LZMA2 directory of 0 bytes", ArchiveError::kBadDirectoryMethod, [](Hand& h) {
    // Without entries D is 0, and an LZMA2 stream that yields nothing is not accepted in place of
    // an empty stored directory.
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
    // The two zero bytes lengthen the stored stream, and Q with them. The decoder meets the end
    // marker, itself a zero byte, while bytes still remain before Q.
    h.changeStream = [](Bytes& b) { b.insert(b.end(), {0, 0}); };
  });
  row("LZMA2 end marker after the Q-th byte", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    // Q is one less, so the end marker falls just outside the directory. packedExtra gives that
    // byte to the data region to keep the layout adding up, and method 1 allows packed and
    // unpacked sizes to differ. Without these two the row would fail on an earlier rule.
    h.lzma2Directory = true, h.directoryPackedExtra = -1, h.packedExtra = 1, h.method = 1;
  });
  row("LZMA2 directory damaged, its CRC made to match", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    h.lzma2Directory = true;
    h.changeStream = [](Bytes& b) { b[b.size() / 2] ^= 0x55; };
  });
  row("LZMA2 directory that is a stored stream", ArchiveError::kBadDirectoryStream, [](Hand& h) {
    h.directoryMethod = 1;  // the columns as they are, read as chunks
  });
  // Both sizes grow together so that the rule for stored data, packed equal to unpacked, still
  // holds. The region then claims one byte that belongs to the trailer. The next row moves only
  // one size and is refused by that rule instead.
  row("packed size one more", ArchiveError::kLayoutMismatch, [](Hand& h) { h.packedExtra = 1, h.unpackedExtra = 1; });
  row("stored but packed is not unpacked", ArchiveError::kBadMethod, [](Hand& h) { h.packedExtra = 1; });
  // Method 1 lifts the rule that both sizes are equal, so the check reaches the sum: the entries
  // add up to 317 while the header says 316. The data is never decoded, since the mismatch is
  // found before that.
  row("sizes add up to less", ArchiveError::kTotalMismatch, [](Hand& h) { h.method = 1, h.unpackedExtra = -1; });
  row("sizes add up to more", ArchiveError::kTotalMismatch, [](Hand& h) { h.method = 1, h.unpackedExtra = 1; });
  row("a size of 2^64 - 1", ArchiveError::kTotalMismatch, [](Hand& h) {
    // Added up in 64 bits, 2^64 - 1 + 12 + 300 wraps round to 311. A sum that may wrap is no proof
    // of the sizes, which is why they are tried at their extreme here.
    h.entries[1].sizeGiven = true, h.entries[1].size = ~uint64_t(0);
  });
  // Integrity.
  row("header or directory changed", ArchiveError::kMetaCrc, [](Hand& h) { h.wrongMetaCrc = true; });
  // Entries.
  row("one entry more than stated", ArchiveError::kBadEntry, [](Hand& h) { h.countExtra = -1; });
  row("one entry fewer than stated", ArchiveError::kBadEntry, [](Hand& h) { h.countExtra = 1; });
  row("kind 2", ArchiveError::kBadEntry, [](Hand& h) { h.entries[2].kind = 2; });
  row("entry cut short", ArchiveError::kBadEntry, [](Hand& h) {
    // D and Q both lose one byte, which cuts the last entry's CRC to three bytes. The byte goes
    // over to the data region through packedExtra, so that the layout still adds up and the entry
    // check is reached.
    h.method = 1, h.directoryLengthExtra = -1, h.packedExtra = 1;
  });
  row("a byte behind the paths", ArchiveError::kBadEntry, [](Hand& h) {
    // The reverse of the row above: the directory takes in the first byte of the data and the
    // region gives it up, so the columns leave one byte over.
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
  // With "named" the limit on a whole path is tested: 1024 bytes is one too many, and it is
  // refused as a bad path before the length of its single component counts.
  named("path of 1024 bytes", ArchiveError::kBadPath, std::string(1024, 'p'));
  // The literal is split because "b" is a hexadecimal digit, and \xAFb would be read as one escape
  // that is too large for a char. The names with \x01 and \x1F below are split for the same
  // reason.
  named("overlong slash C0 AF", ArchiveError::kBadPath, "a\xC0\xAF" "b");
  named("overlong E0 80 AF", ArchiveError::kBadPath, "a\xE0\x80\xAF");
  named("surrogate ED A0 80", ArchiveError::kBadPath, "a\xED\xA0\x80");
  named("above U+10FFFF", ArchiveError::kBadPath, "a\xF4\x90\x80\x80");
  named("stray continuation byte", ArchiveError::kBadPath, "a\x80");
  named("cut-short sequence", ArchiveError::kBadPath, "a\xE3\x81");
  named("NUL", ArchiveError::kBadPath, std::string("a\0b", 3));
  // The characters Windows forbids in file names, with control characters taken from both ends of
  // the range 1 to 0x1F. The zero byte is not among them: it is refused earlier, as a bad path.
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
  // Device names count in either case, with any extension, with blanks before the extension and
  // inside folders. The bytes C2 B9, C2 B2 and C2 B3 are the superscript digits 1, 2 and 3, which
  // Windows takes as port numbers like the plain ones.
  for (const char* d : {"CON", "prn", "Aux.txt", "NUL.tar.gz", "COM1", "com9.log", "LPT1", "lpt9",
                        "COM\xC2\xB9", "LPT\xC2\xB2.txt", "com\xC2\xB3", "CON .txt", "CONIN$",
                        "conout$.x", "docs/NUL"}) {
    named("device name", ArchiveError::kUnsafeName, d);
  }
  named("256 UTF-16 units", ArchiveError::kUnsafeName, std::string(256, 'u'));
  std::string emoji128;
  // 128 characters of 4 bytes are 512 bytes, well under the limit for a path, yet they make 256
  // UTF-16 units, one more than a component may have. This shows that the limit is counted in
  // units and not in bytes or characters.
  for (int i = 0; i < 128; ++i) emoji128 += "\xF0\x9F\x98\x80";  // 2 units each
  named("128 emoji: 256 units", ArchiveError::kUnsafeName, emoji128);
  // Two paths Windows takes for one.
  named("ASCII case", ArchiveError::kDuplicatePath, "DOCS/READ ME.TXT");
  named("accented case", ArchiveError::kDuplicatePath, "CAFÉ 😀.BIN");
  row("Cyrillic pair", ArchiveError::kDuplicatePath, [](Hand& h) { h.entries.push_back(File("Ё")), h.entries.push_back(File("ё")); });
  row("Greek final sigma", ArchiveError::kDuplicatePath, [](Hand& h) { h.entries.push_back(File("Σ")), h.entries.push_back(File("ς")); });
  row("fullwidth letters", ArchiveError::kDuplicatePath, [](Hand& h) { h.entries.push_back(File("ａ")), h.entries.push_back(File("Ａ")); });
  // "empty" is already listed as a folder, and a file cannot share its name. The kinds play no
  // part in the comparison.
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
  // In a compressed LZMA2 chunk bytes 3 and 4 hold the packed length, less one, high byte first.
  // Raising the low byte makes the chunk claim one byte more than it has.
  stream("a data chunk reaching past the region", [](Bytes& b) { b[4] += 1; });
  // LZMA2 uses control byte 0 for the end, 1 and 2 for uncompressed chunks and 0x80 upwards for
  // compressed ones, so 3 is none of them.
  stream("a control byte no data chunk has", [](Bytes& b) { b[0] = 0x03; });
  // Folders.
  row("a file used as a folder", ArchiveError::kNoParent, [](Hand& h) { h.entries.push_back(File("日本語.txt/x")); });
  row("a folder not listed", ArchiveError::kNoParent, [](Hand& h) { h.entries.push_back(File("nowhere/x")); });
  row("a folder listed after its file", ArchiveError::kNoParent, [](Hand& h) {
    // The file comes first and its folder second. Listing order matters because an archive is
    // unpacked in that order, and the folder must exist before its file is made.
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
    // 16 bytes make a whole range, and the added byte makes 17. Together with the 15-byte row this
    // shows that the length must be a multiple of 16 from either side.
    h.x86Table.push_back(0);
  });
  std::vector<std::pair<uint64_t, uint64_t>> many;
  // One range more than the 1024 allowed. The remainder keeps each start below 300, so that every
  // range lies within the 317 bytes of data.
  for (uint64_t i = 0; i < 1025; ++i) many.push_back({i % 300, 1});
  x86("x86 table of 1025 ranges", ArchiveError::kBadX86Ranges, X86Table(many), none);
  x86("x86 range of 0 bytes", ArchiveError::kBadX86Ranges, X86Table({{0, 5}, {10, 0}}), none);
  // 300 + 18 = 318, one byte past the 317 of the unpacked stream. Ranges are positions in the
  // unpacked data, not in the packed region.
  x86("x86 range past the stream", ArchiveError::kBadX86Ranges, X86Table({{300, 18}}), none);
  x86("x86 range starting past the stream", ArchiveError::kBadX86Ranges, X86Table({{318, 1}}), none);
  // Start plus length wraps round to 0 here and in the next row, so a check that only compared
  // their sum with the stream's size would let both through.
  x86("x86 range starting at 2^64 - 1", ArchiveError::kBadX86Ranges, X86Table({{~uint64_t(0), 1}}), none);
  x86("x86 range of 2^64 - 1 bytes", ArchiveError::kBadX86Ranges, X86Table({{1, ~uint64_t(0)}}), none);
  // The second range begins at 9 while the first runs up to 10. A range may begin no earlier than
  // the one before it ends; touching is allowed.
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

// The one full check: the archive opened, then its data region read.
ArchiveError FullCheck(const Bytes& file) {
  const Opened o = Open(file);
  if (o.error != ArchiveError::kNone) return o.error;
  ByteView m = {file.data(), file.size()};
  uint8_t buffer[64];
  return CheckDataCrc(o.layout, ReadAtMemory, &m, buffer, sizeof buffer);
}

TEST(Format2Reader, HostileArchivesAreRefusedOneRulePerRow) {
  for (const HostileRow& r : HostileRows()) {
    const ArchiveError e = FullCheck(Make(r.hand));
    // The row's name is printed because all rows share this one line, and EXPECT lets the
    // remaining rows run after a failure.
    EXPECT_EQ(e, r.error) << r.what << ": " << ArchiveErrorText(e);
  }
  // The counterpart to the rows with damaged streams: the same archive with its LZMA2 data
  // unchanged must pass, so those rows fail because of their change and not because of the
  // compression.
  Hand lzma2 = Good();
  lzma2.lzma2Data = true;
  EXPECT_EQ(FullCheck(Make(lzma2)), ArchiveError::kNone);
}

TEST(Format2Reader, X86RangeTablesThatKeepTheRulesOpen) {
  std::vector<std::pair<uint64_t, uint64_t>> most;
  // 1024 ranges of one byte, side by side, are the largest table allowed. They cover bytes 0 to
  // 1023 of the 1,341.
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
    for (bool lzma2 : {false, true}) {
      SCOPED_TRACE(lzma2 ? "LZMA2 directory" : "stored directory");
      Hand h = Good();
      h.entries.push_back(File("program.exe", std::string(1024, 'p')));  // 1,341 bytes in all
      // The second flag shows that the bits are independent. The x86 flag requires LZMA2 data, so
      // lzma2Data has to be set with it.
      h.lzma2Data = true, h.flags = kFlagX86Ranges | kFlagWaitAndClean, h.x86Table = X86Table(r.ranges);
      h.lzma2Directory = lzma2;
      const Bytes file = Make(h);
      const Opened o = Open(file);
      ASSERT_EQ(o.error, ArchiveError::kNone) << r.what << ": " << ArchiveErrorText(o.error);
      EXPECT_EQ(o.layout.x86RangeCount, r.ranges.size()) << r.what;
      // The table ends where the 16-byte trailer begins, and the next check finds the same place
      // from the front, right behind the packed data. Both hold only if the region and the table
      // leave no gap.
      EXPECT_EQ(o.layout.x86RangesOffset, file.size() - 16 - h.x86Table.size()) << r.what;
      EXPECT_EQ(o.layout.x86RangesOffset, o.layout.dataOffset + o.layout.packedSize) << r.what;
      // The table is loaded into the directory's buffer, behind the D bytes, and stays as it
      // was read while the decoder behind it unpacks the directory.
      const size_t d = o.layout.directoryLength, at = (d + 7) / 8 * 8;
      ASSERT_EQ(o.directory.size(), at + h.x86Table.size() + (lzma2 ? sizeof(Lzma2Decoder) : 0));
      EXPECT_EQ(o.layout.x86Ranges, o.directory.data() + at) << r.what;
      EXPECT_EQ(Bytes(o.layout.x86Ranges, o.layout.x86Ranges + h.x86Table.size()), h.x86Table);
      EXPECT_EQ(o.layout.unpackedSize, 1341u) << r.what;
      EXPECT_EQ(FullCheck(file), ArchiveError::kNone) << r.what;
    }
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
  // Units whose low byte is an ASCII letter or digit are other letters: no device.
  h.entries.push_back(File("\u0143ON"));  // ŃON: U+0143 ends in 43, "C"
  h.entries.push_back(File("COM\u0131"));  // COMı: U+0131 ends in 31, "1"
  h.entries.push_back(File("a.b c"));
  h.entries.push_back(File(std::string(255, 'u')));
  std::string emoji127;
  // 127 * 2 = 254 units, and the "x" makes 255, the most a component may have.
  for (int i = 0; i < 127; ++i) emoji127 += "\xF0\x9F\x98\x80";
  h.entries.push_back(File(emoji127 + "x"));  // 255 units
  EXPECT_EQ(Open(Make(h)).error, ArchiveError::kNone);
  h.entries.push_back(File("ǅ"));
  h.entries.push_back(File("Ǆ"));
  EXPECT_EQ(Open(Make(h)).error, ArchiveError::kDuplicatePath);
}

TEST(Format2Reader, DataDamageIsFoundByTheDataCrcAndEveryPrefixIsRefused) {
  Hand h = Good();
  h.wrongDataCrc = true;
  Bytes file = Make(h);
  Opened o = Open(file);
  // Opening succeeds although the data's CRC is wrong: that CRC is compared only when the data is
  // read. A caller that skips CheckDataCrc would go on with damaged bytes.
  ASSERT_EQ(o.error, ArchiveError::kNone);
  ByteView m = {file.data(), file.size()};
  uint8_t buffer[64];
  EXPECT_EQ(CheckDataCrc(o.layout, ReadAtMemory, &m, buffer, sizeof buffer), ArchiveError::kDataCrc);

  for (bool lzma2 : {false, true}) {
    SCOPED_TRACE(lzma2 ? "LZMA2 directory" : "stored directory");
    Hand g = Good();
    g.lzma2Directory = lzma2;
    const Bytes good = Make(g);
    ASSERT_EQ(Open(good).error, ArchiveError::kNone);
    size_t dataLength = 0;
    for (const HandEntry& e : g.entries) dataLength += e.data.size();
    // Starts at the empty file and goes up to one byte short of the whole. The trailer is looked
    // for at the end, so every cut puts other bytes in its place.
    for (size_t n = 0; n < good.size(); ++n) {
      const Bytes prefix(good.begin(), good.begin() + n);
      EXPECT_NE(Open(prefix).error, ArchiveError::kNone) << n;
    }
    // Every single flipped bit of header, directory and trailer is caught before any entry is
    // trusted.
    for (size_t at = 17; at < good.size(); ++at) {
      // Skips the data region, which ends 16 bytes before the end of the file. Open accepts
      // changes there, and the data CRC is what finds them.
      if (at >= good.size() - 16 - dataLength && at < good.size() - 16) continue;  // its own CRC
      Bytes bad = good;
      bad[at] ^= 0x10;
      EXPECT_NE(Open(bad).error, ArchiveError::kNone) << at;
    }
  }
}

TEST(Format2Reader, AnLzma2DirectoryDamagedAnywhereWithItsCrcMadeToMatchIsRefused) {
  // Every byte of the stream changed in turn, the trailer's CRC computed over the damage: the
  // decoder or the check must refuse it (and never read or write outside its buffers).
  Hand h = Good();
  h.lzma2Directory = true;
  Bytes stream;
  // The first Make is run only for this lambda, which copies the compressed directory out so that
  // its length is known. Each damaged copy below replaces the lambda with one that flips a byte.
  h.changeStream = [&stream](Bytes& b) { stream = b; };
  Make(h);
  ASSERT_GT(stream.size(), 20u);
  for (size_t at = 0; at < stream.size(); ++at) {
    // The lowest bit, the highest bit and all bits. In a control byte the highest one tells
    // compressed chunks from the rest, so the three reach different paths in the decoder.
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      Hand bad = h;
      bad.changeStream = [at, flip](Bytes& b) { b[at] ^= flip; };
      const Opened o = Open(Make(bad));
      EXPECT_NE(o.error, ArchiveError::kNone) << "byte " << at << " ^ " << int(flip);
    }
  }
}

TEST(Format2Reader, TwentyThousandEntriesAreCheckedAndADuplicateAmongThemIsFound) {
  Hand h;
  h.entries.push_back(Folder("d"));
  // Empty files keep the data region at 0 bytes, so the test weighs on the entry checks alone. The
  // folder "d" must be listed first or every file would lack its parent.
  for (int i = 0; i < 20000; ++i) h.entries.push_back(File("d/file-" + std::to_string(i) + ".txt", ""));
  EXPECT_EQ(Open(Make(h)).error, ArchiveError::kNone);
  h.entries.push_back(File("D/FILE-12345.TXT", ""));
  const Opened o = Open(Make(h));
  EXPECT_EQ(o.error, ArchiveError::kDuplicatePath);
  // Entries are counted from 0: the folder is 0, the files are 1 to 20000, and the added file is
  // 20001. The later one of the two equal names is the one reported.
  EXPECT_EQ(o.layout.failedEntry, 20001u);
}

TEST(Format2Reader, SignedArchivesFollowTheFormat1Rule) {
  // A PE32 image whose certificate table, recorded in its header, follows the trailer.
  Hand h = Good();
  std::string image(512, '\0');
  image[0] = 'M', image[1] = 'Z';
  // The smallest set of header fields that makes this a PE image: 0x3C holds the offset of the PE
  // signature, and the optional header starts 24 bytes behind it, at 0x58. The size of that
  // header, 224, stands 20 bytes behind the signature.
  image[0x3C] = 0x40;
  memcpy(&image[0x40], "PE\0\0", 4);
  image[0x40 + 20] = char(224);
  image[0x58] = 0x0B, image[0x59] = 0x01;  // PE32
  image[0x58 + 92] = 16;                    // directories
  h.image = image;
  // A certificate table is aligned to 8 bytes, so up to 7 filler bytes may stand between the
  // trailer and the table. With 8 the trailer is no longer looked for where it is, and no tag is
  // found.
  for (uint32_t pad : {0u, 3u, 7u, 8u}) {
    Bytes file = Make(h);
    file.insert(file.end(), pad, 0);
    const uint32_t table = uint32_t(file.size());
    file.insert(file.end(), 40, 0x30);
    // Data directories start at 96 in the PE32 optional header and take 8 bytes each. Number 4 is
    // the certificate table, and unlike the others it holds a file offset. Writing it after Make
    // breaks no CRC, as the image is outside them all.
    Set32(file, 0x58 + 96 + 4 * 8, table);
    Set32(file, 0x58 + 96 + 4 * 8 + 4, 40);
    const Opened o = Open(file);
    EXPECT_EQ(o.error, pad <= 7 ? ArchiveError::kNone : ArchiveError::kNoTag) << pad;
    if (pad <= 7) EXPECT_TRUE(o.layout.isSigned);
  }
}

// ---- the folder to unpack into ---------------------------------------------------------------

TEST(FolderPath, ItsComponentsFollowTheRuleOfEntries) {
  // The rule is looser than for entries: roots, drives, "." and ".." are allowed since the user
  // picks this folder, but a named component must still be one Windows can make. A colon counts
  // only behind a single leading letter, so "1:\x" is refused.
  const struct {
    std::u16string path;
    bool safe;
  } cases[] = {
      {u"C:\\x", true}, {u"C:\\x\\", true}, {u"C:/x/y", true}, {u"x", true}, {u"rel\\y", true},
      {u"..\\out", true}, {u"C:\\a\\.\\b\\..\\c", true}, {u"\\\\server\\share\\x", true},
      {u"\\\\?\\C:\\x", true}, {u"\\\\?\\UNC\\server\\share\\x", true}, {u"C:", true},
      {u"C:x", true}, {u"b:stream", true} /* the folder "stream" on drive B */,
      {u"C:\\out dir\\ネスト", true}, {u"C:\\Users\\😀", true}, {u"C:\\CONSOLE\\COM0", true},
      // a device, whatever its extension and wherever it stands
      {u"NUL", false}, {u"nul", false}, {u"C:\\x\\nul.txt", false}, {u"C:\\x\\COM1\\sub", false},
      {u"C:\\x\\aux", false}, {u"C:\\x\\CONOUT$\\y", false}, {u"C:\\x\\LPT\u00B9", false},
      {u"\\\\?\\C:\\x\\con", false},
      // a stream, a character Windows refuses, a final dot or blank, a third dot
      {u"C:\\x\\b:stream", false}, {u"C:\\x\\a*b", false}, {u"C:\\x\\a?", false},
      {u"C:\\x\\a|b", false}, {u"C:\\x\\a\tb", false}, {u"C:\\x\\dot.", false},
      {u"C:\\x\\blank \\y", false}, {u"C:\\x\\...", false}, {u"1:\\x", false},
      {u"C:\\" + std::u16string(256, u'n'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeFolderPath(reinterpret_cast<const uint16_t*>(c.path.data()),
                               uint32_t(c.path.size())),
              c.safe)
        << testing::PrintToString(std::string(c.path.begin(), c.path.end()));
  }
}


}  // namespace
}  // namespace qrv

namespace qrv {
namespace cli {
namespace {

// Keeps what a command prints in two strings instead of writing it out. Text is appended, so a
// test needs a fresh one for each command whose output it looks at.
class Console2 : public Console {
 public:
  void Out(const std::string& text) override { out += text; }
  void Err(const std::string& text) override { err += text; }
  std::string out, err;
};

TEST(Format2Cli, CompressTakesAnOptionalLevel) {
  // In the refused rows the last two values are fillers and are not compared. "--name" followed by
  // "--compress" is refused because an option is not taken as another option's value.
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

// Gives each test a new temporary folder with a small source tree and an 11-byte extractor. The
// commands run in this process through RunMain, so the exit code and the texts can be looked at
// directly.
class Format2CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tmp.path / "src";
    fs::create_directories(src / "sub" / "empty");
    // 8 characters of 3 bytes and a newline make 25 bytes. With the 5000 of a.txt that is the 5025
    // which verify reports.
    WriteFile(src / "sub" / "日本語.txt", "日本語のテキスト\n");
    WriteFile(src / "a.txt", std::string(5000, 'a'));
    stub = tmp.path / "stub.exe";
    WriteFile(stub, "MZ stand-in");
    archive = (tmp.path / "out.exe").string();
  }
  int Cli(std::vector<std::string> args) {
    // A new console before each run, so out and err hold the last command's text only. A reference
    // to either stays valid but shows the next run's text after the next call.
    console = Console2();
    Environment env;
    env.version = "9.9";
    return RunMain(args, env, console);
  }
  // Builds from src into archive. No extractor is passed, and the build fails without one, so
  // nearly every caller adds --stub through extra.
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
  // Every time clamped to 2023-11-14 22:13:20 UTC; a.txt read-only.
  fs::permissions(src / "a.txt", fs::perms::owner_read | fs::perms::group_read);
  ASSERT_EQ(Build({"--stub", stub.string(), "--mtime", "1700000000"}), kExitOk) << console.err;
  // The attribute is read while building, so the file can be made writable again before the
  // archive is listed. The "R" expected below comes from the archive.
  fs::permissions(src / "a.txt", fs::perms::owner_all);
  ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
  const std::string& out = console.out;
  EXPECT_EQ(out.find("format:    2, lzma2, "), 0u) << out;
  EXPECT_NE(out.find("name:      \"アプリ\"\ncommand:   \"sub/日本語.txt\"\nextractor: 11 bytes"),
            std::string::npos) << out;
  char line[80];
  snprintf(line, sizeof line, "%10u %08X 2023-11-14 22:13:20 R a.txt\n", 5000u,
           ZlibCrc(std::string(5000, 'a')));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find(" 2023-11-14 22:13:20 - sub/日本語.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    folder          2023-11-14 22:13:20 - sub/empty/\n"), std::string::npos) << out;
  ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
  EXPECT_EQ(console.out.find("{\"format\": 2, \"method\": \"lzma2\", "), 0u) << console.out;
  // Whether the directory was compressed depends on which form the build picked. The expected text
  // is therefore put together from the archive itself instead of being fixed here.
  const Parsed p = Parse(ReadFile(archive));
  const std::string directory = std::string("\"directoryMethod\": \"") +
                                (p.directoryMethod == kDirectoryLzma2 ? "lzma2" : "stored") +
                                "\", \"directoryPackedSize\": " +
                                std::to_string(p.directoryPackedLength) + ", ";
  EXPECT_NE(console.out.find(directory), std::string::npos) << directory << console.out;
  const std::string clamped = ", \"mtime\": \"2023-11-14T22:13:20Z\", \"fileTime\": " +
                              std::to_string(EntryTimeOfUnix(1700000000, 0));
  EXPECT_NE(console.out.find("{\"name\": \"sub/日本語.txt\", \"kind\": \"file\", \"size\": 25, \"crc\": " +
                             std::to_string(ZlibCrc(std::string("日本語のテキスト\n"))) + clamped +
                             ", \"readOnly\": false}"),
            std::string::npos) << console.out;
  EXPECT_NE(console.out.find("\"name\": \"a.txt\", \"kind\": \"file\", \"size\": 5000, \"crc\": " +
                             std::to_string(ZlibCrc(std::string(5000, 'a'))) + clamped +
                             ", \"readOnly\": true}"),
            std::string::npos) << console.out;
  EXPECT_NE(console.out.find("{\"name\": \"sub/empty\", \"kind\": \"folder\", \"size\": 0, \"crc\": 0" +
                             clamped + ", \"readOnly\": false}"),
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
    // The plain listing has a "wait" line only when the flag is set, so its absence is checked
    // too. The JSON form has the field in both cases.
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
  // The order counts: the packed size and the data CRC lie inside the header, so the CRC over the
  // header has to be taken last, when both are in place.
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
  // D is at 32 and Q at 36, and a stored directory needs them equal. They must be written before
  // Reseal, which reads Q to find where the data starts.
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
  // The data region ends at the 16-byte trailer, so its start is found by counting back. This
  // holds because the build packed no x86 ranges from these two files.
  const size_t data = good.size() - 16 - size_t(p.packed);
  const struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"a byte of the stream changed", [&] { std::string b = good; b[data + p.packed / 2] ^= 0x55; Reseal(&b); return b; }()},
      {"the stream cut short", [&] { std::string b = good; b.erase(data + size_t(p.packed) - 5, 5); Reseal(&b); return b; }()},
      {"the end marker gone", [&] { std::string b = good; b.erase(data + size_t(p.packed) - 1, 1); Reseal(&b); return b; }()},
      {"960 bytes behind the end marker", [&] { std::string b = good; b.insert(data + size_t(p.packed), 960, '\0'); Reseal(&b); return b; }()},
      {"a file's CRC changed", WithDirectoryChanged(good, [](std::string& columns, size_t) {
         columns[columns.size() - 4] ^= 1;  // the last entry's: a file's, after the folders
       })},
  };
  for (const auto& r : rows) {
    WriteFile(archive, r.bytes);
    // Every row opens with matching outer CRCs, so a verify that only compared those would pass
    // all five. The failures have to come from decoding and from each file's own CRC.
    EXPECT_EQ(Cli({"verify", archive}), kExitFailed) << r.what;
    EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << r.what << ": " << console.err;
  }
}

TEST_F(Format2CliTest, ABuildNeedsAFormat2Extractor) {
  EXPECT_EQ(Build(), kExitFailed);
  EXPECT_NE(console.err.find("no format-2 extractor"), std::string::npos) << console.err;
  // The missing extractor must be noticed before an output file is left behind.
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
  // The four lines are the name, the source folder, the output file and the command. The first is
  // アプリ as six bytes in code page 932, which as UTF-8 becomes nine, so the listing below shows
  // that the text was converted and not copied.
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
  // Four bytes in front of the trailer, so inside the last file's data. The data's CRC covers the
  // whole region and is what reports it, hence no file name in the message.
  bad[bad.size() - 20] ^= 1;
  WriteFile(archive, std::string(bad.begin(), bad.end()));
  EXPECT_EQ(Cli({"verify", archive}), kExitFailed);
  EXPECT_NE(console.err.find("the data is damaged"), std::string::npos) << console.err;
  // A file whose CRC in the directory is not its bytes' (the outer CRCs made to match).
  h.entries[1].crcGiven = true;
  // Make takes the outer CRC over the directory with this value in it, so the archive opens and
  // the data's CRC matches. Only comparing the file's own bytes with its entry shows the fault,
  // and the message can then name the file.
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
  // One flag for each argument, set for the name, the folder and the output path. The other
  // arguments are the same in both views.
  const std::vector<bool> lost = {false, false, true, false, true, false, true, false, false, false};
  const std::vector<std::string> utf8 = {"build", "--name", "App 😀", "--folder", folder.string(),
                                         "--out", out, "--stub", stub.string(), "--compress"};
  Environment env;
  ASSERT_EQ(RunMain(shown, env, console, lost, &utf8), kExitOk) << console.err;
  ASSERT_EQ(Cli({"list", "--json", out}), kExitOk) << console.err;
  // The output path is checked as well: listing works only if the file was made under the name
  // with the emoji.
  EXPECT_NE(console.out.find("\"name\": \"App 😀\""), std::string::npos) << console.out;
  // Without --compress, a lost argument is still refused by its option.
  std::vector<std::string> format1 = shown, utf8Format1 = utf8;
  // Dropping the last argument takes --compress away from both views, which must stay in step,
  // argument for argument.
  format1.pop_back(), utf8Format1.pop_back();
  // RunMain is called directly here and not through Cli, so the console has to be cleared by hand.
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

// list prints as it walks the directory, in pieces: a listing many pieces long comes out
// whole and in order, and verify walks the same entries.
TEST_F(Format2CliTest, AListingOfManyPiecesComesOutWholeAndInOrder) {
  Hand h;
  h.entries.push_back(Folder("d"));
  std::string text = "format:    2, stored, 6000 bytes packed from 6000\nname:      \"App\"\n"
                     "command:   \"run.exe\"\nextractor: 17 bytes (the header's offset)\n"
                     "    folder          1601-01-01 00:00:00 - d/\n";
  const std::string kept = ", \"mtime\": \"1601-01-01T00:00:00Z\", \"fileTime\": 0, \"readOnly\": false}";
  std::string json = "\"entries\": [{\"name\": \"d\", \"kind\": \"folder\", \"size\": 0, \"crc\": 0" + kept;
  // The sizes go round 0, 1 and 2, so 6000 files make 2000 * 3 = 6000 bytes, and a third of them
  // are empty. The expected texts are built alongside the entries, in the same order.
  for (int i = 0; i < 6000; ++i) {
    const std::string path = "d/file " + std::to_string(i) + ".txt", data(i % 3, 'x');
    h.entries.push_back(File(path, data));
    char line[40];
    snprintf(line, sizeof line, "%10u %08X ", unsigned(data.size()), ZlibCrc(data));
    text += line + std::string("1601-01-01 00:00:00 - ") + path + "\n";
    json += ", {\"name\": \"" + path + "\", \"kind\": \"file\", \"size\": " +
            std::to_string(data.size()) + ", \"crc\": " + std::to_string(ZlibCrc(data)) + kept;
  }
  WriteArchive(archive, Make(h));
  ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
  ASSERT_GT(text.size(), 3u << 16);  // more than three pieces
  // Compared as a bool, so that a failure prints the two lengths instead of texts of some hundred
  // kilobytes.
  EXPECT_TRUE(console.out == text) << console.out.size() << " bytes, not " << text.size();
  ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
  const size_t at = console.out.find("\"entries\": [");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(console.out.substr(at) == json + "]}\n") << console.out.size() << " bytes";
  ASSERT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  EXPECT_EQ(console.out, archive + ": sound archive: 6000 files, 6000 bytes of data\n");
}

TEST_F(Format2CliTest, ExtractUnpacksTheTreeByteForByteAndAgainOverIt) {
  // The fixed seed gives the same bytes on every run. The lines of text compress well while the
  // random bytes hardly do, so the stream is made of both kinds of content.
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
  // The fixture's own files go, so the tree holds just the eight files listed and the empty
  // folders.
  fs::remove_all(src);
  for (const auto& f : files) {
    fs::create_directories((src / f.first).parent_path());
    WriteFile(src / f.first, f.second);
  }
  fs::create_directories(src / "empty folder" / "empty inside");
  for (const char* level : {"--compress=1", "--compress=0"}) {
    // "--compress=" is 11 characters long, so level + 11 is the digit. Each level unpacks into a
    // folder of its own, "out 1" and "out 0".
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
  // Makes sure that the build did filter the program files. Without ranges in the archive the
  // comparison below would pass and say nothing about undoing the filter.
  ASSERT_EQ(Parse(ReadFile(archive)).x86Ranges.size(), 3u);
  ASSERT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  const fs::path out = tmp.path / "out";
  ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
  EXPECT_TRUE(TreeOf(out) == TreeOf(src));
}

TEST_F(Format2CliTest, ExtractOfAnArchiveTheCheckOrTheDataCrcRefusesWritesNothing) {
  std::vector<std::pair<std::string, Bytes>> rows;
  // Every hostile archive goes through the command as well, so no rule can hold in the reader and
  // yet be missed by extract.
  for (const HostileRow& r : HostileRows()) rows.push_back({r.what, Make(r.hand)});
  Hand h = Good();
  h.wrongDataCrc = true;
  rows.push_back({"the data's CRC", Make(h)});
  Bytes flipped = Make(Good());
  flipped[flipped.size() - 30] ^= 0x40;
  rows.push_back({"a byte of the data flipped", flipped});
  Bytes cut = Make(Good());
  // Takes 20 bytes out of the last file's data and leaves the trailer whole. The header offset
  // still points at the header, and the region is now shorter than the header states.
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
  std::string behind = built;
  behind.insert(behind.size() - 16, 960, '\0');
  // Inserted in front of the trailer and sealed again, so the sizes and CRCs all agree. Only the
  // rule that the stream ends exactly at its packed size is left to refuse it.
  Reseal(&behind);
  rows.push_back({"960 bytes behind the stream's end marker", Bytes(behind.begin(), behind.end())});
  for (const auto& r : rows) {
    WriteArchive(archive, r.second);
    const fs::path out = tmp.path / "x";
    EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed) << r.first;
    EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << r.first << ": " << console.err;
    // The folder itself must not exist, so the checks have to finish before the first folder is
    // made. All rows use the same path, and one that left something behind would make the later
    // rows fail too.
    EXPECT_FALSE(fs::exists(out)) << r.first;
  }
}

TEST_F(Format2CliTest, ExtractStopsAtAFileWhoseBytesAreNotItsOwnAndRemovesIt) {
  // Stored, made by hand: the third file's CRC is not its bytes' (the outer CRCs match).
  Hand h = Good();
  // Entry 3 has one folder and one file done before it, with another folder, and one file still to
  // come. This shows both that earlier files stay and that nothing is unpacked after the failure.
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
  // The old file can only survive if the new bytes are written under another name and put in its
  // place once their CRC has matched.
  EXPECT_EQ(ReadFile(out / "日本語.txt"), "old");
  EXPECT_EQ(TreeOf(out).size(), before.size() + 1);  // no fresh file left behind

  // In a compressed stream whose decoding goes wrong (the CRCs made to match): the file it was
  // writing is removed, and every file left is whole.
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  std::string b = ReadFile(archive);
  const Parsed p = Parse(b);
  // Counts back from the trailer to the middle of the packed stream. Reseal then makes the CRCs
  // agree, so the damage comes up only while files are already being written.
  b[b.size() - 16 - size_t(p.packed) / 2] ^= 0x55;
  Reseal(&b);
  WriteFile(archive, b);
  const fs::path damaged = tmp.path / "damaged";
  EXPECT_EQ(Cli({"extract", archive, damaged.string()}), kExitFailed);
  EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << console.err;
  const std::map<std::string, std::string> source = TreeOf(src);
  // How far unpacking gets is not fixed, so the test asks only that whatever is there also exists
  // in the source, with the same contents.
  for (const auto& f : TreeOf(damaged)) {
    ASSERT_TRUE(source.count(f.first)) << f.first;
    EXPECT_TRUE(source.at(f.first) == f.second) << f.first;
  }
}

// Covers links in both positions, as a file and as a folder on the way to one. They are treated
// differently: the first is replaced, the second stops the command.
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
  // A link where a folder goes is refused, named as one, before any file is made.
  fs::remove_all(out);
  fs::create_directories(out);
  fs::create_directory_symlink(outside, out / "docs");
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_NE(console.err.find("cannot unpack into " + (out / "docs").string() + ": it is a link"),
            std::string::npos) << console.err;
  // Following the link would have put docs/read me.txt here. The other check shows that the
  // refusal came before the files were written, also for those at the top that touch no link.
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
  // The message gives the full path, so the user can tell which entry does not fit. The name is
  // valid for the archive, so this is not reported as damage.
  EXPECT_NE(console.err.find("the file's path is too long for this system: " +
                             (out / longName).string()),
            std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(out));
  // A folder so deep that the whole path is too long.
  WriteArchive(archive, Make(Good()));
  // The first folder's 200 bytes would make a valid name, so it could be created before the second
  // one failed. The last check makes sure that the whole path is measured first.
  const fs::path deep = tmp.path / std::string(200, 'd') / std::string(4000, 'e');
  EXPECT_EQ(Cli({"extract", archive, deep.string()}), kExitFailed);
  EXPECT_NE(console.err.find("too long"), std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(tmp.path / std::string(200, 'd')));
}

}  // namespace
}  // namespace cli
}  // namespace qrv
