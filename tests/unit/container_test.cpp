// The archive layout: constants, the writer's bytes, the reader's checks (every prefix, a table
// of damaged archives, signed files) and the name check.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "container/entry_stream.h"
#include "container/file_time.h"
#include "container/format2.h"
#include "container/format2_writer.h"
#include "container/lzma2_decoder.h"
#include "container/layout.h"
#include "container/names.h"
#include "container/open.h"
#include "container/reparse.h"
#include "container/reader.h"
#include "container/writer.h"
#include "tests/unit/hostile_names.h"
#include "tests/unit/test_files.h"

namespace qrv {
namespace {

using Bytes = std::vector<uint8_t>;

using testing_files::PackedFile;

Bytes MakeArchive(const Bytes& image, const std::vector<PackedFile>& files,
                  const std::string& appName = "Demo", const std::string& cmd = "setup.exe") {
  return testing_files::ArchiveBytes(image, files, appName, cmd);
}

Bytes DummyImage(size_t size) {
  Bytes image(size);
  for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 3);
  if (size >= 2) image[0] = 'M', image[1] = 'Z';
  return image;
}

Bytes SampleArchive() {
  return MakeArchive(DummyImage(50176), {{"a.txt", std::string(5, 'a')},
                                         {"readme.txt", std::string(1234, 'r')}});
}

// The whole reader as a program uses it: locate, read the directory, check it, in one layout.
struct Opened {
  ArchiveError error = ArchiveError::kNone;
  ArchiveLayout layout;
  Bytes directory, scratch;
};

uint8_t* Allocate(void* context, uint32_t length) {
  Bytes& buffer = *static_cast<Bytes*>(context);
  buffer.resize(length);
  return buffer.data();
}

Opened Open(const Bytes& file, const LayoutFormat& format = kFormat1, uint32_t codePage = 932) {
  Opened o;
  ByteView memory = {file.data(), file.size()};
  uint8_t* directory = nullptr;
  const LayoutFormat* formats[] = {&format};
  o.error = OpenArchive(formats, 1, file.size(), ReadAtMemory, &memory, codePage, Allocate,
                        &o.directory, &o.scratch, &o.layout, &directory);
  return o;
}

std::vector<Entry> Entries(const Opened& o) {
  std::vector<Entry> entries;
  EntryCursor c = FirstEntry(o.layout, o.directory.data());
  Entry v;
  while (NextEntry(&c, &v)) entries.push_back(v);
  return entries;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

TEST(Layout, OffsetsAndSizesOfTheRecords) {
  EXPECT_EQ(kAppNameOffset, 0u);
  EXPECT_EQ(kAppNameSize, 64u);
  EXPECT_EQ(kCommandLineOffset, 64u);
  EXPECT_EQ(kCommandLineSize, 128u);
  EXPECT_EQ(kEntryCountOffset, 192u);
  EXPECT_EQ(kDirectoryLengthOffset, 196u);
  EXPECT_EQ(kHeaderSize, 200u);
  EXPECT_EQ(kMaxAppNameLength, 63u);
  EXPECT_EQ(kMaxCommandLineLength, 127u);
  EXPECT_EQ(kTagOffset, 0u);
  EXPECT_EQ(kHeaderOffsetOffset, 4u);
  EXPECT_EQ(kTrailerSize, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kTag), kTagSize), "QRVA");
  EXPECT_EQ(kSizeFieldLength, 10u);
  EXPECT_EQ(kNameIndex, 11u);
  EXPECT_EQ(kMinEntryTextLength, 12u);
  EXPECT_EQ(kMaxEntrySize, 2147483647u);
  EXPECT_EQ(kPieceSize, 65536u);
}

TEST(Layout, LittleEndianByHand) {
  uint8_t b[4];
  WriteLe32(b, 50176);
  EXPECT_EQ(Hex(b, 4), "00 C4 00 00");
  WriteLe32(b, 0x89ABCDEFu);
  EXPECT_EQ(Hex(b, 4), "EF CD AB 89");
  EXPECT_EQ(ReadLe32(b), 0x89ABCDEFu);
}

TEST(EntryText, FormatAndReadBack) {
  const struct {
    uint32_t size;
    std::string name;
    std::string text;
  } cases[] = {
      {0, "empty", "         0 empty"},
      {5, "a.txt", "         5 a.txt"},
      {1234, "readme.txt", "      1234 readme.txt"},
      {1234567890, "big.bin", "1234567890 big.bin"},  // no space in front, separator still at 10
      {2147483647, "max", "2147483647 max"},
      {7, "my file.txt", "         7 my file.txt"},
      {7, "  lead", "         7   lead"},
      {3, "\x83\x5C.txt", "         3 \x83\x5C.txt"},  // double-byte bytes unchanged
  };
  for (const auto& c : cases) {
    const std::string text = FormatEntryText(c.size, c.name);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text[kSizeFieldLength], ' ');
    // Read back by the reader, the one parser of entry texts.
    DirectoryBuilder one;
    one.Add(text);
    const Bytes block = one.Block();
    ArchiveLayout layout = {};
    layout.directoryLength = uint32_t(block.size());
    EntryCursor cursor = FirstEntry(layout, block.data());
    Entry v;
    ASSERT_TRUE(NextEntry(&cursor, &v)) << c.text;
    EXPECT_EQ(v.size, c.size) << c.text;
    EXPECT_EQ(std::string(v.path, v.pathLength), c.name) << c.text;
  }
}

TEST(Directory, LengthIsTextsWithTheirNulsPlusOne) {
  DirectoryBuilder none;
  EXPECT_EQ(none.runningLength(), 0u);
  EXPECT_EQ(none.directoryLength(), 1u);
  EXPECT_EQ(none.Block(), Bytes{0});

  for (size_t n : {1u, 5u, 200u}) {  // one file with an n-byte name: D = n + 13
    DirectoryBuilder one;
    one.Add(FormatEntryText(9, std::string(n, 'x')));
    EXPECT_EQ(one.directoryLength(), n + 13);
    EXPECT_EQ(one.Block().size(), n + 13);
    EXPECT_EQ(one.entryCount(), 1u);
  }
}

TEST(Header, FieldsZeroedThenFilled) {
  uint8_t h[kHeaderSize];
  memset(h, 0xAA, sizeof h);
  format1::EncodeHeader("", "", 0, 1, h);
  for (uint32_t i = 0; i < kEntryCountOffset; ++i) ASSERT_EQ(h[i], 0) << i;
  EXPECT_EQ(Hex(h + 192, 8), "00 00 00 00 01 00 00 00");

  const std::string name(63, 'N'), cmd(127, 'C');
  format1::EncodeHeader(name, cmd, 3, 77, h);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 63), name);
  EXPECT_EQ(h[63], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 64), 127), cmd);
  EXPECT_EQ(h[191], 0);
  EXPECT_EQ(HeaderTextLength(h + kAppNameOffset, kAppNameSize), 63u);
  EXPECT_EQ(HeaderTextLength(h + kCommandLineOffset, kCommandLineSize), 127u);

  format1::EncodeHeader("Demo", "run x", 3, 77, h);
  EXPECT_EQ(HeaderTextLength(h, kAppNameSize), 4u);
  for (uint32_t i = 4; i < 64; ++i) ASSERT_EQ(h[i], 0) << i;
  for (uint32_t i = 64 + 5; i < 192; ++i) ASSERT_EQ(h[i], 0) << i;

  // A field without its NUL (a damaged header) is read no further than its last byte but one.
  uint8_t full[kAppNameSize];
  memset(full, 'x', sizeof full);
  EXPECT_EQ(HeaderTextLength(full, kAppNameSize), 63u);
}

TEST(SampleArchive, BytesOfTheTwoFileExample) {
  const Bytes file = SampleArchive();
  ASSERT_EQ(file.size(), 51663u);
  const uint8_t* dir = file.data() + 50376;
  EXPECT_EQ(Hex(dir, 16), "20 20 20 20 20 20 20 20 20 35 20 61 2E 74 78 74");
  EXPECT_EQ(dir[16], 0);
  EXPECT_EQ(Hex(dir + 17, 21), "20 20 20 20 20 20 31 32 33 34 20 72 65 61 64 6D 65 2E 74 78 74");
  EXPECT_EQ(dir[38], 0);
  EXPECT_EQ(dir[39], 0);
  EXPECT_EQ(Hex(file.data() + 50176 + 192, 8), "02 00 00 00 28 00 00 00");
  EXPECT_EQ(std::string(file.begin() + 50416, file.begin() + 50421), "aaaaa");
  EXPECT_EQ(file[50421], 'r');
  EXPECT_EQ(file[51654], 'r');
  EXPECT_EQ(Hex(file.data() + 51655, 8), "51 52 56 41 00 C4 00 00");

  const Opened o = Open(file);
  ASSERT_EQ(o.error, ArchiveError::kNone) << ArchiveErrorText(o.error);
  EXPECT_FALSE(o.layout.isSigned);
  EXPECT_EQ(o.layout.headerOffset, 50176u);
  EXPECT_EQ(o.layout.directoryLength, 40u);
  EXPECT_EQ(o.layout.entryCount, 2u);
  EXPECT_EQ(o.layout.dataOffset, 50416u);
  EXPECT_EQ(o.layout.packedSize, 1239u);
  const std::vector<Entry> e = Entries(o);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_STREQ(e[0].path, "a.txt");
  EXPECT_EQ(e[0].size, 5u);
  EXPECT_EQ((o.layout.dataOffset + e[0].offset), 50416u);
  EXPECT_STREQ(e[1].path, "readme.txt");
  EXPECT_EQ(e[1].pathLength, 10u);
  EXPECT_EQ(e[1].size, 1234u);
  EXPECT_EQ((o.layout.dataOffset + e[1].offset), 50421u);
}

TEST(Reader, EmptyFilesAndSpacesInNames) {
  const Bytes file = MakeArchive(DummyImage(100), {{"empty", ""}, {" my file.txt ", "x"}, {"z", "zz"}});
  // " my file.txt " ends in a space: refused, see the name table. Without the trailing space:
  const Bytes good = MakeArchive(DummyImage(100), {{"empty", ""}, {"  my file.txt", "x"}, {"z", "zz"}});
  EXPECT_EQ(Open(file).error, ArchiveError::kUnsafeName);
  const Opened o = Open(good);
  ASSERT_EQ(o.error, ArchiveError::kNone);
  const std::vector<Entry> e = Entries(o);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].size, 0u);
  EXPECT_EQ(std::string(o.directory.begin(), o.directory.begin() + 10), "         0");
  EXPECT_EQ((o.layout.dataOffset + e[1].offset), (o.layout.dataOffset + e[0].offset));  // the empty file adds no byte
  EXPECT_STREQ(e[1].path, "  my file.txt");
  EXPECT_EQ((o.layout.dataOffset + e[2].offset), (o.layout.dataOffset + e[1].offset) + 1);
  EXPECT_EQ(good[size_t((o.layout.dataOffset + e[2].offset))], 'z');
}

TEST(Reader, DirectoryWithoutEntries) {
  const Opened o = Open(MakeArchive(DummyImage(64), {}));
  ASSERT_EQ(o.error, ArchiveError::kNone);
  EXPECT_EQ(o.layout.directoryLength, 1u);
  EXPECT_TRUE(Entries(o).empty());
}

TEST(Reader, EveryPrefixOfAGoodArchiveIsRejected) {
  const Bytes file = MakeArchive(DummyImage(300), {{"a.txt", "hello"}, {"b", ""}, {"c.bin", "123"}});
  ASSERT_EQ(Open(file).error, ArchiveError::kNone);
  for (size_t n = 0; n < file.size(); ++n) {
    const Bytes prefix(file.begin(), file.begin() + long(n));
    EXPECT_NE(Open(prefix).error, ArchiveError::kNone) << "prefix of " << n << " bytes";
  }
  // And bytes behind the trailer.
  for (size_t extra : {1u, 7u, 8u, 100u}) {
    Bytes longer = file;
    longer.insert(longer.end(), extra, 0);
    EXPECT_EQ(Open(longer).error, ArchiveError::kNoTag) << extra;
  }
}

// Small sample archive with one entry "x.txt" of 3 bytes behind a 32-byte image; every field
// sits at a known offset so single bytes can be damaged.
constexpr size_t kImage = 32;
constexpr size_t kDir = kImage + kHeaderSize;

Bytes OneEntry(const std::string& text, const std::string& data) {
  Bytes file = DummyImage(kImage);
  uint8_t header[kHeaderSize];
  format1::EncodeHeader("a", "b", 1, uint32_t(text.size() + 2), header);
  file.insert(file.end(), header, header + kHeaderSize);
  file.insert(file.end(), text.begin(), text.end());
  file.push_back(0);
  file.push_back(0);
  file.insert(file.end(), data.begin(), data.end());
  uint8_t trailer[kTrailerSize];
  format1::EncodeTrailer(kImage, trailer);
  file.insert(file.end(), trailer, trailer + kTrailerSize);
  return file;
}

void SetLe32(Bytes* file, size_t offset, uint32_t v) { WriteLe32(file->data() + offset, v); }

TEST(Reader, DamagedArchives) {
  const Bytes good = OneEntry("         3 x.txt", "xyz");
  ASSERT_EQ(Open(good).error, ArchiveError::kNone);
  const size_t trailer = good.size() - kTrailerSize;
  const size_t dlen = kImage + kDirectoryLengthOffset;

  struct Case {
    const char* what;
    Bytes file;
    ArchiveError expected;
  };
  std::vector<Case> cases;
  auto damaged = [&](const char* what, ArchiveError expected, auto change) {
    Bytes f = good;
    change(&f);
    cases.push_back({what, std::move(f), expected});
  };
  damaged("tag", ArchiveError::kNoTag, [&](Bytes* f) { (*f)[trailer] = 'q'; });
  damaged("headerOffset past the end", ArchiveError::kHeaderOutside,
          [&](Bytes* f) { SetLe32(f, trailer + 4, uint32_t(good.size())); });
  damaged("headerOffset 2^32 - 1", ArchiveError::kHeaderOutside,
          [&](Bytes* f) { SetLe32(f, trailer + 4, 0xFFFFFFFFu); });
  damaged("header overlapping the trailer", ArchiveError::kHeaderOutside,
          [&](Bytes* f) { SetLe32(f, trailer + 4, uint32_t(trailer - kHeaderSize + 1)); });
  // The stub would run 127 bytes of a command that list shows as 128.
  damaged("appName of 64 bytes without its NUL", ArchiveError::kHeaderTextUnterminated,
          [&](Bytes* f) { memset(f->data() + kImage + kAppNameOffset, 'N', kAppNameSize); });
  damaged("commandLine of 128 bytes without its NUL", ArchiveError::kHeaderTextUnterminated,
          [&](Bytes* f) { memset(f->data() + kImage + kCommandLineOffset, 'C', kCommandLineSize); });
  damaged("directoryLength 2^32 - 1", ArchiveError::kDirectoryOutside,
          [&](Bytes* f) { SetLe32(f, dlen, 0xFFFFFFFFu); });
  damaged("directoryLength into the trailer", ArchiveError::kDirectoryOutside,
          [&](Bytes* f) { SetLe32(f, dlen, uint32_t(trailer - kDir + 1)); });
  damaged("directoryLength 0", ArchiveError::kDirectoryUnterminated, [&](Bytes* f) { SetLe32(f, dlen, 0); });
  damaged("directoryLength one short", ArchiveError::kDirectoryUnterminated,
          [&](Bytes* f) { SetLe32(f, dlen, 17); });
  damaged("directoryLength one long", ArchiveError::kDirectoryUnterminated,
          [&](Bytes* f) { SetLe32(f, dlen, 19); });
  damaged("directory without its end: first NUL gone", ArchiveError::kDirectoryUnterminated,
          [&](Bytes* f) { (*f)[kDir + 16] = 'y'; });
  damaged("size field with a sign", ArchiveError::kBadSizeField, [&](Bytes* f) { (*f)[kDir + 8] = '+'; });
  damaged("size field with a letter", ArchiveError::kBadSizeField, [&](Bytes* f) { (*f)[kDir + 9] = 'x'; });
  damaged("size field with a space after the digits", ArchiveError::kBadSizeField, [&](Bytes* f) {
    (*f)[kDir + 8] = '3';
    (*f)[kDir + 9] = ' ';
  });
  damaged("size field with a tab", ArchiveError::kBadSizeField, [&](Bytes* f) { (*f)[kDir + 0] = '\t'; });
  damaged("size too large for the data", ArchiveError::kSizeMismatch, [&](Bytes* f) { (*f)[kDir + 9] = '4'; });
  damaged("size too small for the data", ArchiveError::kSizeMismatch, [&](Bytes* f) { (*f)[kDir + 9] = '2'; });
  cases.push_back({"size field of spaces only", OneEntry("           x.txt", "xyz"), ArchiveError::kBadSizeField});
  cases.push_back({"size above 2^31 - 1", OneEntry("2147483648 x.txt", "xyz"), ArchiveError::kBadSizeField});
  cases.push_back({"size 9999999999", OneEntry("9999999999 x.txt", "xyz"), ArchiveError::kBadSizeField});
  cases.push_back({"entry of 11 bytes", OneEntry("         3 ", "xyz"), ArchiveError::kEntryTooShort});
  cases.push_back({"entry of 5 bytes", OneEntry("    3", "xyz"), ArchiveError::kEntryTooShort});
  cases.push_back({"file of 7 bytes", Bytes(7, 'Q'), ArchiveError::kTooShort});
  cases.push_back({"empty file", Bytes(), ArchiveError::kTooShort});
  {
    // Bytes behind the closing empty entry, inside directoryLength.
    Bytes f = OneEntry("         3 x.txt", "xyz");
    SetLe32(&f, dlen, 19);
    f.insert(f.begin() + long(kDir + 18), 0);
    SetLe32(&f, f.size() - 4, kImage);
    cases.push_back({"bytes behind the empty entry", f, ArchiveError::kDirectoryUnterminated});
  }

  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.file).error, c.expected) << c.what << ": " << ArchiveErrorText(Open(c.file).error);
  }
}

TEST(Reader, BytesBehindAHeaderTextsNulAreIgnored) {
  Bytes file = OneEntry("         3 x.txt", "xyz");
  // 63 and 127 bytes of text with their NULs in the last byte; then texts of one byte with
  // other bytes behind their NULs.
  memset(file.data() + kImage + kAppNameOffset, 'N', kAppNameSize - 1);
  memset(file.data() + kImage + kCommandLineOffset, 'C', kCommandLineSize - 1);
  ASSERT_EQ(Open(file).error, ArchiveError::kNone);
  file[kImage + kAppNameOffset + 1] = 0;
  file[kImage + kCommandLineOffset + 1] = 0;
  const Opened o = Open(file);
  ASSERT_EQ(o.error, ArchiveError::kNone);
  EXPECT_EQ(HeaderTextLength(o.layout.header + kAppNameOffset, kAppNameSize), 1u);
  EXPECT_EQ(HeaderTextLength(o.layout.header + kCommandLineOffset, kCommandLineSize), 1u);
}

TEST(Reader, HostileNamesAreRefused) {
  for (const std::string& name : testing_files::HostileNames()) {
    const Opened o = Open(MakeArchive(DummyImage(16), {{"ok.txt", "1"}, {name, "22"}}));
    EXPECT_EQ(o.error, ArchiveError::kUnsafeName) << name;
  }
  // A trail byte 0x5C is part of its character, not a separator.
  for (const char* name : {"\x83\x5C", "\x83\x5C\x83\x5C.txt", "readme.txt"}) {
    const Opened o = Open(MakeArchive(DummyImage(16), {{"ok.txt", "1"}, {name, "22"}}));
    EXPECT_EQ(o.error, ArchiveError::kNone) << name;
  }
}

TEST(Reader, NamesWindowsTakesForOneAreRefused) {
  const struct {
    const char* first;
    const char* second;
    uint32_t codePage;
    bool one;  // Windows takes them for one name
  } cases[] = {
      {"a.txt", "A.TXT", 932, true},
      {"README.txt", "readme.TXT", 932, true},
      {"readme.txt", "readme.txt.bak", 932, false},
      {"\x82\x81.txt", "\x82\x60.TXT", 932, true},  // full-width ａ and Ａ
      {"a.txt", "\x82\x81.txt", 932, false},          // half-width a and full-width ａ
      {"A.txt", "\x82\x60.txt", 932, false},          // A and Ａ
      {"\x83\xBF", "\x83\x9F", 932, true},            // α and Α
      {"\x83\xD6", "\x83\xB6", 932, true},            // ω and Ω
      {"\x84\x70", "\x84\x40", 932, true},            // а and А
      {"\x84\x7E", "\x84\x4E", 932, true},            // н and Н, before the gap at 84 7F
      {"\x84\x80", "\x84\x4F", 932, true},            // о and О, after it
      {"\x84\x91", "\x84\x60", 932, true},            // я and Я
      {"\xEE\xEF", "\x87\x54", 932, true},            // ⅰ and Ⅰ
      {"\xFA\x40", "\x87\x54", 932, true},            // ⅰ (IBM's row) and Ⅰ
      {"\xFA\x4A", "\x87\x54", 932, true},            // Ⅰ in both rows
      {"\xFA\x49", "\x87\x5D", 932, true},            // ⅹ and Ⅹ
      {"\xFA\x49", "\x87\x54", 932, false},           // ⅹ and Ⅰ
      {"\x83\x61", "\x83\x41", 932, false},           // ヂ and ア: trail bytes a and A
      {"\x83\x61", "\x83\x41", 1252, true},           // ƒa and ƒA
      {"\xE9t\xE9", "\xC9T\xC9", 1252, true},         // été and ÉTÉ
      {"\xFF", "\x9F", 1252, true},                    // ÿ and Ÿ
      {"\x9A\x9C\x9E", "\x8A\x8C\x8E", 1252, true},  // šœž and ŠŒŽ
      {"\xF7", "\xD7", 1252, false},                   // ÷ and ×
      {"\xDF", "SS", 1252, false},                      // ß has no upper case of its own
      {"\xE9", "\xC9", 1250, false},                   // other pages fold ASCII only
      {"x\xE9", "X\xE9", 1250, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second + " in " + std::to_string(c.codePage));
    const std::string a = c.first, b = c.second;
    const int ab = CompareFoldedNames(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()), c.codePage);
    const int ba = CompareFoldedNames(b.data(), uint32_t(b.size()), a.data(), uint32_t(a.size()), c.codePage);
    EXPECT_EQ(ab == 0, c.one);
    EXPECT_EQ(ab < 0, ba > 0);  // one order, whichever name comes first
    // The one full check: the twins anywhere in the directory, with other names between.
    const Opened o = Open(MakeArchive(DummyImage(16), {{c.first, "1"}, {"other.txt", "22"},
                                                       {"zz", ""}, {c.second, "333"}}),
                          kFormat1, c.codePage);
    EXPECT_EQ(o.error, c.one ? ArchiveError::kDuplicateName : ArchiveError::kNone);
    // Both twins named, as format 2's check names them: the earlier, then the later entry.
    if (c.one) {
      EXPECT_EQ(std::make_pair(o.layout.twinEntry, o.layout.failedEntry), std::make_pair(0u, 3u));
    }
  }
}

TEST(Reader, TwinsAmongTwentyThousandNamesAreFound) {
  std::vector<PackedFile> files;
  for (int i = 0; i < 20000; ++i) files.push_back({"file" + std::to_string(i * 7919 % 20000) + ".txt", ""});
  EXPECT_EQ(Open(MakeArchive(DummyImage(16), files)).error, ArchiveError::kNone);
  for (const char* twin : {"FILE0.TXT", "File19999.txt", "file10000.TXT"}) {
    std::vector<PackedFile> more = files;
    more.insert(more.begin() + 777, {twin, "x"});
    const Opened o = Open(MakeArchive(DummyImage(16), more));
    EXPECT_EQ(o.error, ArchiveError::kDuplicateName) << twin;
    // The pair: the inserted name and the one it folds onto, the earlier first.
    const uint32_t earlier = o.layout.twinEntry, later = o.layout.failedEntry;
    ASSERT_LT(earlier, later);
    ASSERT_LT(later, more.size());
    EXPECT_TRUE(earlier == 777 || later == 777) << earlier << " " << later;
    const std::string& a = more[earlier].name;
    const std::string& b = more[later].name;
    EXPECT_EQ(CompareFoldedNames(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()), 932), 0)
        << a << " " << b;
  }
}

TEST(Reader, SizeFieldsOfLargeFilesWithoutSuchFiles) {
  // A file model in which only image, header, directory and trailer hold bytes; the data region
  // is there by its length alone.
  struct Sparse {
    Bytes head;     // image, header, directory
    Bytes trailer;
    uint64_t size;
  };
  auto read = [](void* context, uint64_t offset, void* buf, uint32_t n) -> bool {
    const Sparse& s = *static_cast<const Sparse*>(context);
    if (n > s.size || offset > s.size - n) return false;
    uint8_t* out = static_cast<uint8_t*>(buf);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t at = offset + i;
      const uint64_t tail = s.size - s.trailer.size();
      out[i] = at < s.head.size() ? s.head[size_t(at)] : at >= tail ? s.trailer[size_t(at - tail)] : 0;
    }
    return true;
  };
  for (uint32_t size : {1234567890u, 2147483647u}) {
    DirectoryBuilder listing;
    listing.Add(FormatEntryText(size, "big.bin"));
    Sparse s;
    s.head = DummyImage(kImage);
    uint8_t header[kHeaderSize];
    format1::EncodeHeader("", "", 1, uint32_t(listing.directoryLength()), header);
    s.head.insert(s.head.end(), header, header + kHeaderSize);
    const Bytes dir = listing.Block();
    s.head.insert(s.head.end(), dir.begin(), dir.end());
    s.trailer.resize(kTrailerSize);
    format1::EncodeTrailer(kImage, s.trailer.data());
    s.size = s.head.size() + size + kTrailerSize;

    ArchiveLayout layout;
#ifdef QRV_READER_FILES_BELOW_2GIB
    if (s.size > kMaxArchiveSize) {  // beyond the extractor's positions: refused, never wrapped
      EXPECT_EQ(format1::Locate(s.size, read, &s, &layout), ArchiveError::kReadFailed);
      continue;
    }
#endif
    ASSERT_EQ(format1::Locate(s.size, read, &s, &layout), ArchiveError::kNone);
    std::vector<uint32_t> scratch(DirectoryScratchSize(layout.directoryLength));
    ASSERT_EQ(format1::CheckDirectory(&layout, dir.data(), 932, scratch.data()), ArchiveError::kNone) << size;
    EXPECT_EQ(layout.packedSize, size);
    EntryCursor c = FirstEntry(layout, dir.data());
    Entry v;
    ASSERT_TRUE(NextEntry(&c, &v));
    EXPECT_EQ(v.size, size);
    EXPECT_STREQ(v.path, "big.bin");
    EXPECT_FALSE(NextEntry(&c, &v));
  }
  EXPECT_EQ(std::string(FormatEntryText(1234567890u, "big.bin"), 0, 11), "1234567890 ");
}

// Reads through a ByteView, remembering the lowest and highest byte asked for; fails from the
// read numbered failAt on.
struct WatchedFile {
  ByteView bytes;
  uint64_t lowest = ~0ull, highest = 0;
  int reads = 0, failAt = -1;
};

bool ReadWatched(void* context, uint64_t offset, void* buf, uint32_t n) {
  WatchedFile& f = *static_cast<WatchedFile*>(context);
  if (f.failAt >= 0 && f.reads++ >= f.failAt) return false;
  if (n > 0 && offset < f.lowest) f.lowest = offset;
  if (n > 0 && offset + n > f.highest) f.highest = offset + n;
  return ReadAtMemory(&f.bytes, offset, buf, n);
}

// Format 1's entries through the entry stream, as the command line reads them: any piece size,
// never a byte outside the entry's own.
TEST(Reader, AnEntryIsReadInAnyPiecesAndNeverPastItsOwnBytes) {
  const std::vector<PackedFile> files = {
      {"empty", ""}, {"one", "1"}, {"seven", "1234567"}, {"large", std::string(70000, 'L')},
      {"after", "the bytes behind"}};
  const Bytes file = MakeArchive(DummyImage(64), files);
  const Opened o = Open(file);
  ASSERT_EQ(o.error, ArchiveError::kNone);
  const std::vector<Entry> entries = Entries(o);
  ASSERT_EQ(entries.size(), files.size());
  for (uint32_t piece : {1u, 3u, 7u, 65536u, 100000u}) {
    for (size_t i = 0; i < entries.size(); ++i) {
      WatchedFile watched;
      watched.bytes = {file.data(), file.size()};
      std::vector<uint8_t> buffer(piece);
      EntryStream s;
      OpenStream(&s, o.layout, ReadWatched, &watched, buffer.data(), piece);
      ASSERT_EQ(BeginEntry(&s, entries[i]), ArchiveError::kNone);
      std::string read;
      const uint8_t* got = nullptr;
      uint32_t n = 0;
      while (NextPiece(&s, &got, &n) == ArchiveError::kNone && n > 0) {
        EXPECT_LE(n, piece);
        read.append(reinterpret_cast<const char*>(got), n);
      }
      EXPECT_EQ(read, files[i].data) << files[i].name << " in pieces of " << piece;
      if (!read.empty()) {
        EXPECT_EQ(watched.lowest, (o.layout.dataOffset + entries[i].offset)) << files[i].name;
        EXPECT_EQ(watched.highest, (o.layout.dataOffset + entries[i].offset) + entries[i].size)
            << files[i].name;
      }
      // At the end it stays at the end.
      EXPECT_EQ(NextPiece(&s, &got, &n), ArchiveError::kNone);
      EXPECT_EQ(n, 0u);
    }
  }
}

TEST(Reader, AFailedEntryReadIsReportedAndHandsOutNothing) {
  const Bytes file = MakeArchive(DummyImage(64), {{"a", std::string(10, 'a')}});
  const Opened o = Open(file);
  ASSERT_EQ(o.error, ArchiveError::kNone);
  WatchedFile watched;
  watched.bytes = {file.data(), file.size()};
  watched.failAt = 1;  // the second read fails
  uint8_t buffer[4];
  EntryStream s;
  OpenStream(&s, o.layout, ReadWatched, &watched, buffer, sizeof buffer);
  ASSERT_EQ(BeginEntry(&s, Entries(o)[0]), ArchiveError::kNone);
  const uint8_t* got = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(NextPiece(&s, &got, &n), ArchiveError::kNone);
  EXPECT_EQ(n, 4u);
  n = 99;
  EXPECT_EQ(NextPiece(&s, &got, &n), ArchiveError::kReadFailed);
  EXPECT_EQ(n, 0u);
}

TEST(Reader, ReadFailureIsReported) {
  const Bytes file = SampleArchive();
  ArchiveLayout layout;
  auto failing = [](void*, uint64_t, void*, uint32_t) -> bool { return false; };
  EXPECT_EQ(format1::Locate(file.size(), failing, nullptr, &layout), ArchiveError::kReadFailed);
}

TEST(ArchiveErrors, EveryErrorHasAText) {
  static_assert(ArchiveError::kBadDataStream ==
                    ArchiveError(int(ArchiveError::kBadDirectoryStream) + 1), "last error");
  for (int e = int(ArchiveError::kNone); e <= int(ArchiveError::kBadDataStream); ++e) {
    const char* text = ArchiveErrorText(ArchiveError(e));
    ASSERT_NE(text, nullptr);
    EXPECT_GT(strlen(text), 5u) << e;
    EXPECT_STRNE(text, "unknown error") << e;
    for (int f = 0; f < e; ++f) EXPECT_STRNE(text, ArchiveErrorText(ArchiveError(f)));
  }
}

// The errors the two layouts once had under one name: each keeps the text its layout showed.
TEST(ArchiveErrors, EachLayoutKeepsItsText) {
  const struct {
    ArchiveError error;
    const char* text;
  } rows[] = {
      {ArchiveError::kSizeMismatch, "file sizes do not add up to the data region"},
      {ArchiveError::kLayoutMismatch, "header, directory and data do not fill the archive"},
      {ArchiveError::kDuplicateName, "two directory entries have names that Windows takes for one"},
      {ArchiveError::kDuplicatePath, "two entries name the same path"},
      {ArchiveError::kNoMemory, "no memory for the directory"},
      {ArchiveError::kUnsafeName, "directory entry has an unsafe file name"},
      {ArchiveError(200), "unknown error"},
  };
  for (const auto& r : rows) EXPECT_STREQ(ArchiveErrorText(r.error), r.text) << int(r.error);
}

// ---- the open sequence: locate, the caller's buffer, read, check ------------------------------

TEST(Open, EachStepStopsTheSequenceAndTheBufferStaysTheCallers) {
  const Bytes good = SampleArchive();
  Bytes noTag(good.begin(), good.end() - kTrailerSize);
  noTag.resize(good.size(), 0);  // a trailer of zeros
  Bytes mismatch = good;
  mismatch.insert(mismatch.end() - kTrailerSize, 'z');  // one data byte more than the sizes
  // The reader of the file, failing at one offset.
  struct Source {
    ByteView memory;
    uint64_t failAt;
  };
  auto read = [](void* context, uint64_t offset, void* buf, uint32_t n) -> bool {
    Source& s = *static_cast<Source*>(context);
    return offset != s.failAt && ReadAtMemory(&s.memory, offset, buf, n);
  };
  // The caller's buffer: how often and for how much it was asked, and whether it gives one.
  struct Buffer {
    bool give;
    Bytes bytes;
    int asked = 0;
    uint32_t length = 0;
  };
  auto allocate = [](void* context, uint32_t length) -> uint8_t* {
    Buffer& b = *static_cast<Buffer*>(context);
    ++b.asked;
    b.length = length;
    if (!b.give) return nullptr;
    b.bytes.resize(length);
    return b.bytes.data();
  };
  const uint64_t directoryOffset = 50176 + kHeaderSize;
  const struct {
    const char* what;
    const Bytes* file;
    bool give;
    uint64_t failAt;
    ArchiveError expected;
    int asked;
    bool buffer;  // *directory is the caller's buffer afterwards
  } cases[] = {
      {"good", &good, true, ~uint64_t(0), ArchiveError::kNone, 1, true},
      {"no trailer: no buffer asked", &noTag, true, ~uint64_t(0), ArchiveError::kNoTag, 0, false},
      {"header unreadable", &good, true, 50176, ArchiveError::kReadFailed, 0, false},
      {"no buffer given", &good, false, ~uint64_t(0), ArchiveError::kNoMemory, 1, false},
      {"directory unreadable", &good, true, directoryOffset, ArchiveError::kReadFailed, 1, true},
      {"directory checked", &mismatch, true, ~uint64_t(0), ArchiveError::kSizeMismatch, 1, true},
  };
  for (const auto& c : cases) {
    Source source = {{c.file->data(), c.file->size()}, c.failAt};
    Buffer buffer = {c.give, {}};
    ArchiveLayout layout;
    uint8_t* directory = reinterpret_cast<uint8_t*>(&layout);  // must be overwritten
    const LayoutFormat* formats[] = {&kFormat1};
    EXPECT_EQ(OpenArchive(formats, 1, c.file->size(), read, &source, 932, allocate, &buffer,
                          nullptr, &layout, &directory),
              c.expected)
        << c.what;
    EXPECT_EQ(buffer.asked, c.asked) << c.what;
    if (c.asked) {
      EXPECT_EQ(buffer.length, OpenBufferSize(layout.directoryLength)) << c.what;
    }
    EXPECT_EQ(directory, c.buffer ? buffer.bytes.data() : nullptr) << c.what;
  }
  // What a good open hands back is the directory as it stands in the file.
  const Opened o = Open(good);
  ASSERT_EQ(o.error, ArchiveError::kNone);
  EXPECT_EQ(Bytes(o.directory.begin(), o.directory.begin() + o.layout.directoryLength),
            Bytes(good.begin() + long(directoryOffset),
                  good.begin() + long(directoryOffset + o.layout.directoryLength)));
  EXPECT_EQ(o.layout.packedSize, 5u + 1234u);
}

TEST(Open, MemoryReadsStayInsideTheBytes) {
  const Bytes bytes = {1, 2, 3, 4, 5};
  ByteView memory = {bytes.data(), bytes.size()};
  const struct {
    uint64_t offset;
    uint32_t n;
    bool ok;
  } cases[] = {
      {0, 5, true},  {3, 2, true},  {5, 0, true},          {4, 2, false},
      {0, 6, false}, {6, 0, false}, {~uint64_t(0), 1, false}, {1, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    uint8_t out[8] = {};
    // A read it refuses must refuse before it touches the buffer.
    EXPECT_EQ(ReadAtMemory(&memory, c.offset, c.n <= sizeof out ? out : nullptr, c.n), c.ok)
        << c.offset << "+" << c.n;
    if (c.ok) {
      EXPECT_EQ(Bytes(out, out + c.n),
                Bytes(bytes.begin() + long(c.offset), bytes.begin() + long(c.offset + c.n)));
    }
  }
}

// ---- signed files: a PE32 image whose certificate table follows the trailer --------------

constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kOptionalHeader = kPeOffset + 24;
constexpr uint32_t kSecurityEntry = kOptionalHeader + 96 + 4 * 8;

Bytes PeImage() {
  Bytes image(512, 0);
  image[0] = 'M';
  image[1] = 'Z';
  WriteLe32(&image[0x3C], kPeOffset);
  memcpy(&image[kPeOffset], "PE\0\0", 4);
  image[kPeOffset + 4] = 0x4C;  // i386
  image[kPeOffset + 5] = 0x01;
  image[kPeOffset + 20] = 224;  // SizeOfOptionalHeader
  image[kOptionalHeader] = 0x0B;  // PE32
  image[kOptionalHeader + 1] = 0x01;
  WriteLe32(&image[kOptionalHeader + 92], 16);  // NumberOfRvaAndSizes
  return image;
}

struct SignedCase {
  const char* what;
  uint32_t padding = 0;
  uint8_t padByte = 0;
  uint32_t tableSize = 24;
  int32_t recordedExtra = 0;  // the security entry gives the table this much more length
  size_t bytesAfterTable = 0;
  uint16_t magic = 0x10B;
  uint32_t directories = 16;
  bool stuffed = false;  // a second archive at the end of the table, which grows to hold it
  bool accepted = true;
  Format format = Format::kOne;
};

// An archive of `files` behind `image` in either layout (format 2 stored, made by hand).
Bytes ArchiveIn(Format format, const Bytes& image, const std::vector<PackedFile>& files,
                const std::string& appName, const std::string& cmd) {
  if (format == Format::kOne) return MakeArchive(image, files, appName, cmd);
  testing_files::Hand h;
  h.image.assign(image.begin(), image.end());
  h.appName = appName, h.cmd = cmd;
  for (const PackedFile& f : files) h.entries.push_back(testing_files::File(f.name, f.data));
  return testing_files::Make(h);
}

Bytes Signed(const SignedCase& c) {
  Bytes image = PeImage();
  image[kOptionalHeader] = uint8_t(c.magic);
  image[kOptionalHeader + 1] = uint8_t(c.magic >> 8);
  WriteLe32(&image[kOptionalHeader + 92], c.directories);
  Bytes file = ArchiveIn(c.format, image, {{"a.txt", "hello"}, {"b.txt", "world!"}}, "Demo", "setup.exe");
  file.insert(file.end(), c.padding, c.padByte);
  const uint32_t tableStart = uint32_t(file.size());
  for (uint32_t i = 0; i < c.tableSize; ++i) file.push_back(uint8_t(0x30 + i));
  // The signature covers neither the table's recorded size nor its length field: anyone can
  // append a whole archive of their own and grow the table over it.
  if (c.stuffed) file = ArchiveIn(c.format, file, {{"evil.exe", "planted"}}, "Evil", "evil.exe");
  const uint32_t tableSize = uint32_t(file.size()) - tableStart;
  file.insert(file.end(), c.bytesAfterTable, 0);
  WriteLe32(&file[kSecurityEntry], tableStart);
  WriteLe32(&file[kSecurityEntry + 4], uint32_t(int32_t(tableSize) + c.recordedExtra));
  return file;
}

TEST(Reader, SignedArchives) {
  std::vector<SignedCase> cases;
  for (uint32_t pad = 0; pad <= 7; ++pad) {
    SignedCase c;
    c.what = "padding 0..7";
    c.padding = pad;
    cases.push_back(c);
  }
  auto add = [&](SignedCase c) { cases.push_back(c); };
  {
    SignedCase c; c.what = "8 bytes of padding"; c.padding = 8; c.accepted = false; add(c);
  }
  {
    SignedCase c; c.what = "padding not zero"; c.padding = 3; c.padByte = 1; c.accepted = false; add(c);
  }
  {
    SignedCase c; c.what = "table not at the end"; c.bytesAfterTable = 1; c.accepted = false; add(c);
  }
  {
    SignedCase c; c.what = "table past the end"; c.recordedExtra = 1; c.accepted = false; add(c);
  }
  {
    SignedCase c; c.what = "table recorded as empty"; c.recordedExtra = -24; c.accepted = false; add(c);
  }
  {
    SignedCase c; c.what = "PE32+"; c.magic = 0x20B; c.accepted = false; add(c);
  }
  {
    SignedCase c; c.what = "no security directory"; c.directories = 4; c.accepted = false; add(c);
  }
  for (uint32_t pad : {0u, 5u}) {
    // The trailer at the very end is inside the table: only the signed archive is seen.
    SignedCase c; c.what = "a second archive stuffed into the table"; c.padding = pad; c.stuffed = true; add(c);
  }

  // Every row in both layouts: format 2 follows format 1's rule.
  const size_t format1Rows = cases.size();
  for (size_t i = 0; i < format1Rows; ++i) {
    cases.push_back(cases[i]);
    cases.back().format = Format::kTwo;
  }

  for (const SignedCase& c : cases) {
    SCOPED_TRACE(c.format == Format::kOne ? "format 1" : "format 2");
    const Bytes file = Signed(c);
    const Opened o = Open(file, c.format == Format::kOne ? kFormat1 : kFormat2);
    if (!c.accepted) {
      EXPECT_EQ(o.error, ArchiveError::kNoTag) << c.what;
      continue;
    }
    ASSERT_EQ(o.error, ArchiveError::kNone) << c.what << " " << c.padding << ": " << ArchiveErrorText(o.error);
    EXPECT_TRUE(o.layout.isSigned);
    EXPECT_EQ(o.layout.archiveEnd + c.padding, ReadLe32(&file[kSecurityEntry])) << c.what;
    EXPECT_EQ(o.layout.packedSize, 11u) << c.what;
    EXPECT_EQ(c.format == Format::kOne ? HeaderTextLength(o.layout.header + kAppNameOffset, kAppNameSize)
                                       : o.layout.appNameLength,
              4u) << c.what;
    const std::vector<Entry> e = Entries(o);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(std::string(file.begin() + long((o.layout.dataOffset + e[1].offset)), file.begin() + long((o.layout.dataOffset + e[1].offset)) + 6),
              "world!");
  }
}

TEST(Reader, DamagedPeHeadersDoNotTakeTheReaderOutside) {
  // e_lfanew and the security entry point anywhere: the reader only ever says "no tag".
  for (uint32_t lfanew : {0u, 0x3Fu, 0x200u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    SignedCase c;
    Bytes file = Signed(c);
    WriteLe32(&file[0x3C], lfanew);
    EXPECT_EQ(Open(file).error, ArchiveError::kNoTag) << lfanew;
  }
  for (uint32_t start : {0u, 7u, 0xFFFFFFFFu}) {
    SignedCase c;
    Bytes file = Signed(c);
    WriteLe32(&file[kSecurityEntry], start);
    EXPECT_EQ(Open(file).error, ArchiveError::kNoTag) << start;
  }
  // A signed file with a damaged archive inside is damaged, not "no tag".
  SignedCase c;
  c.padding = 4;
  Bytes file = Signed(c);
  file[512 + kDirectoryLengthOffset] = 0xFF;
  EXPECT_EQ(Open(file).error, ArchiveError::kDirectoryOutside);
}

// ---- reparse points --------------------------------------------------------------------------

TEST(ReparseTags, OnlyANameSurrogateOrNoTagLeadsElsewhere) {
  const struct {
    uint32_t tag;
    bool link;
  } cases[] = {
      {kReparseTagMountPoint, true},  // a junction, a volume mounted in a folder
      {kReparseTagSymlink, true},
      {0xA000001D, true},  // a WSL symbolic link
      {0xA0000019, true},  // a global reparse point
      {0xA0000027, true},  // a container's link
      {0x20000000, true},  // the bit alone: a name surrogate of no known kind
      {0, true},           // the attribute without a tag, as Wine shows its links and mounts
      {0x9000001A, false}, {0x9000101A, false}, {0x9000F01A, false},  // cloud files' placeholders
      {0x80000013, false},  // deduplicated data
      {0x80000017, false},  // compressed by the overlay filter
      {0x9000001C, false},  // a projected file system's placeholder
      {0x80000021, false},  // a synced folder's own tag
      {0x8000001B, false},  // an app execution alias
      {0xC0000004, false},  // hierarchical storage
  };
  for (const auto& c : cases) EXPECT_EQ(IsLinkReparseTag(c.tag), c.link) << std::hex << c.tag;
}

// ---- the name check ------------------------------------------------------------------------

TEST(Names, LeadBytes) {
  const struct {
    uint32_t codePage;
    uint8_t byte;
    bool lead;
  } cases[] = {
      {932, 0x80, false}, {932, 0x81, true},  {932, 0x9F, true},  {932, 0xA0, false},
      {932, 0xB6, false}, {932, 0xDF, false}, {932, 0xE0, true},  {932, 0xFC, true},
      {932, 0xFD, false}, {932, 0x5C, false}, {936, 0x80, false}, {936, 0x81, true},
      {936, 0xFE, true},  {936, 0xFF, false}, {949, 0xB0, true},  {950, 0xA4, true},
      {1252, 0x81, false}, {1252, 0xE0, false}, {65001, 0xE3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLeadByte(c.codePage, c.byte), c.lead) << c.codePage << " " << int(c.byte);
  }
}

TEST(Names, SafeBareNames) {
  const struct {
    const char* name;
    uint32_t codePage;
    bool safe;
  } cases[] = {
      // bare names
      {"a", 932, true},
      {"readme.txt", 932, true},
      {"my file.txt", 932, true},
      {"  leading spaces", 932, true},
      {"..a", 932, true},
      {"a..b", 932, true},
      {"\x83\x5C", 932, true},                // ソ: trail byte 0x5C is no separator
      {"\x83\x5C\x83\x5C.txt", 932, true},
      {"\x83\x65\x83\x58\x83\x67.exe", 932, true},  // テスト.exe
      {"\xB6\xC5", 932, true},                // half-width katakana are single bytes
      {"\x81\x5C", 936, true},
      // device-like names that are not devices
      {"CONSOLE", 932, true}, {"con1", 932, true}, {"COM0", 932, true}, {"LPT10", 932, true},
      {"nul_x", 932, true}, {"xCON", 932, true}, {" CON", 932, true}, {"COM", 932, true},
      // separators and drive letters
      {"a/b", 932, false}, {"a\\b", 932, false}, {"..\\x", 932, false}, {"../x", 932, false},
      {"C:\\x", 932, false}, {"C:x", 932, false}, {"\\\\host\\share\\x", 932, false},
      {"x:stream", 932, false}, {"\\", 932, false}, {"/", 932, false},
      {"\x83\x5C", 1252, false},              // single-byte code page: 0x5C is a backslash
      {"\x83/", 932, false},                   // no character has '/' as its trail byte
      // dots, empty, trailing dots and spaces
      {"", 932, false}, {".", 932, false}, {"..", 932, false}, {"...", 932, false},
      {"a.", 932, false}, {"a ", 932, false}, {"a. ", 932, false},
      // control bytes
      {"a\tb", 932, false}, {"a\nb", 932, false}, {"\x1F", 932, false},
      // incomplete double-byte characters
      {"\x83", 932, false}, {"ab\x83", 932, false}, {"\x83\x1F", 932, false},
      // devices, any case, any extension, spaces before the dot ignored
      {"CON", 932, false}, {"con", 932, false}, {"Con.txt", 932, false}, {"nul.txt", 932, false},
      {"NUL .txt", 932, false}, {"PRN", 932, false}, {"aux.c", 932, false},
      {"COM1", 932, false}, {"com9.log", 932, false}, {"LPT1", 932, false}, {"lpt9.tar.gz", 932, false},
      {"CONIN$", 932, false}, {"conout$.x", 932, false},
      // every other character Windows refuses in a file name, in any code page
      {"a<b", 932, false}, {"a>b", 932, false}, {"a\"b", 932, false}, {"a|b", 932, false},
      {"a?b.txt", 932, false}, {"a*b", 932, false}, {"a?b", 1252, false}, {"a*b", 65001, false},
      {"\x83|", 932, true},                  // 83 7C is a katakana, no '|'
      {"\x83|", 1252, false},
      // bytes that are no text of code page 932: stray single bytes, trail bytes past 0xFC
      {"a\xFF", 932, false}, {"\x80", 932, false}, {"\xA0", 932, false}, {"\xFD.txt", 932, false},
      {"\x81\xFD", 932, false}, {"\x81\xFC", 932, true}, {"\xA1\xDF", 932, true},
      {"\x81\xFD", 936, true},                // GBK trail bytes reach 0xFE
      {"a\xFF", 1252, true},
      // the superscript digits: devices where B9 B2 B3 are ¹ ² ³, half-width katakana in 932
      {"COM\xB9", 1252, false}, {"lpt\xB3.txt", 1252, false}, {"COM\xB2 .log", 1254, false},
      {"LPT\xB2", 1257, false}, {"COM\xB3", 1253, false}, {"COM\xB9", 1253, true},
      {"COM\xB9", 932, true}, {"LPT\xB3.txt", 932, true}, {"COM\xB9\xB9", 1252, true},
      {"COM\xB9", 1251, true}, {"COM\xB0", 1252, true},
      {"COM\xC2\xB9", 65001, false}, {"lpt\xC2\xB3.txt", 65001, false}, {"COM\xC2\xB9", 1252, true},
      {"COM\xC2\xB0", 65001, true}, {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", 65001, true},  // テスト
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeEntryName(c.name, uint32_t(strlen(c.name)), c.codePage), c.safe)
        << "'" << c.name << "' in " << c.codePage;
  }
  // At most 255 characters as Windows counts them: bytes in single-byte pages, a double-byte
  // character as one in 932, UTF-16 units in UTF-8 (a four-byte character is two).
  const struct {
    std::string unit;
    uint32_t count;
    std::string tail;
    uint32_t codePage;
    bool safe;
  } lengths[] = {
      {"a", 255, "", 932, true},           {"a", 256, "", 932, false},
      {"\x83\x5C", 255, "", 932, true},  {"\x83\x5C", 256, "", 932, false},
      {"\x82\xA0", 251, ".txt", 932, true}, {"\x82\xA0", 252, ".txt", 932, false},
      {"\xB6", 255, "", 932, true},       {"\xE3\x81\x82", 255, "", 65001, true},
      {"\xE3\x81\x82", 256, "", 65001, false}, {"\xF0\x9F\x98\x80", 127, "a", 65001, true},
      {"\xF0\x9F\x98\x80", 128, "", 65001, false}, {"a", 256, "", 1252, false},
  };
  for (const auto& l : lengths) {
    std::string name;
    for (uint32_t i = 0; i < l.count; ++i) name += l.unit;
    name += l.tail;
    EXPECT_EQ(IsSafeEntryName(name.data(), uint32_t(name.size()), l.codePage), l.safe)
        << l.count << " x '" << l.unit << "' + '" << l.tail << "' in " << l.codePage;
  }
  // A NUL byte inside the given length is a control byte.
  EXPECT_FALSE(IsSafeEntryName("a\0b", 3, 932));
  EXPECT_FALSE(IsSafeEntryName(nullptr, 0, 932));
}


// ---- format 2's times of last write and attributes ----------------------------------------

// A directory of a folder and two files, one changed by `change`, through the one full check of
// its columns; the walk's times and marks where it passes.
struct TimedRow {
  const char* what;
  uint64_t time;        // given to entry `entry`
  uint8_t attributes;
  uint32_t entry;       // 0: the folder "d", 1: "d/a.txt", 2: "b.txt"
  ArchiveError error;
};

TEST(Format2Columns, TimesAndAttributesStandBehindThePathsAndAreCheckedInFull) {
  const TimedRow rows[] = {
      {"a read-only file", 132000000000000000ull, kAttributeReadOnly, 1, ArchiveError::kNone},
      {"the latest time there is", kMaxEntryTime, 0, 2, ArchiveError::kNone},
      {"1601 itself", 0, kAttributeReadOnly, 2, ArchiveError::kNone},
      {"a time with its top bit", kMaxEntryTime + 1, 0, 1, ArchiveError::kBadEntry},
      {"the largest time", ~uint64_t(0), 0, 2, ArchiveError::kBadEntry},
      {"an unknown attribute bit", 5, 2, 1, ArchiveError::kBadEntry},
      {"attribute bit 7", 5, 0x80 | kAttributeReadOnly, 2, ArchiveError::kBadEntry},
      {"a read-only folder", 5, kAttributeReadOnly, 0, ArchiveError::kBadFolder},
      {"a folder's time is its own", kMaxEntryTime, 0, 0, ArchiveError::kNone},
  };
  for (const TimedRow& row : rows) {
    SCOPED_TRACE(row.what);
    Directory2Builder b;
    const uint64_t times[3] = {1000, 2000, 3000};
    const char* paths[3] = {"d", "d/a.txt", "b.txt"};
    for (uint32_t i = 0; i < 3; ++i) {
      b.Add(i == 0 ? EntryKind::kFolder : EntryKind::kFile, paths[i], i == 0 ? 0 : 1, 0);
      b.SetTimeAndAttributes(i == row.entry ? row.time : times[i],
                             i == row.entry ? row.attributes : 0);
    }
    const std::vector<uint8_t> d = b.Bytes();
    ASSERT_EQ(d.size(), 3 * 24 + strlen("dd/a.txtb.txt"));
    // The paths from 11n on, then 8n of times, n of attributes, 4n of CRCs.
    const size_t tail = d.size() - 13 * 3;
    EXPECT_EQ(std::string(d.begin() + 33, d.begin() + long(tail)), "dd/a.txtb.txt");
    EXPECT_EQ(ReadLe64(d.data() + tail + 8 * row.entry), row.time);
    EXPECT_EQ(d[tail + 24 + row.entry], row.attributes);
    ArchiveLayout layout = ArchiveLayout();
    layout.format = Format::kTwo;
    layout.entryCount = 3;
    layout.directoryLength = uint32_t(d.size());
    layout.unpackedSize = 2;
    std::vector<uint8_t> scratch;
    const ArchiveError e = format2::CheckDirectory(&layout, d.data(), Allocate, &scratch);
    EXPECT_EQ(e, row.error) << ArchiveErrorText(e);
    if (e != ArchiveError::kNone) {
      EXPECT_EQ(layout.failedEntry, row.entry);
      continue;
    }
    EntryCursor c = format2::FirstEntry(layout, d.data());
    Entry entry;
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(format2::NextEntry(&c, &entry));
      EXPECT_EQ(std::string(entry.path, entry.pathLength), paths[i]);
      EXPECT_TRUE(entry.hasTime);
      EXPECT_EQ(entry.time, i == row.entry ? row.time : times[i]);
      EXPECT_EQ(entry.readOnly, i == row.entry && row.attributes == kAttributeReadOnly);
      EXPECT_EQ(entry.crc, 0u);
    }
    EXPECT_FALSE(format2::NextEntry(&c, &entry));
  }
}

// POSIX times into entries' times: before 1601 clamps to 0, beyond the year 30828 to the
// largest, and back again exactly.
struct PosixTimeRow {
  int64_t seconds;
  uint64_t nanoseconds;
  uint64_t time;  // the entry's
};

TEST(Format2Columns, PosixTimesConvertExactlyAndClampOutsideTheRange) {
  const PosixTimeRow rows[] = {
      {0, 0, kUnixEpochEntryTime},
      {1700000000, 123456789, kUnixEpochEntryTime + 17000000001234567ull},
      {-kUnixEpochSeconds, 0, 0},                   // 1601-01-01 00:00 itself
      {-kUnixEpochSeconds, 100, 1},
      {-kUnixEpochSeconds - 1, 999999999, 0},       // a nanosecond before 1601
      {-kUnixEpochSeconds - 1, 0, 0},
      {INT64_MIN / 2, 0, 0},
      {-1, 2000000000, kUnixEpochEntryTime + 10000000},  // whole seconds in the nanoseconds
      {910692730085, 477580700, kMaxEntryTime},     // the last 100 ns there is
      {910692730086, 0, kMaxEntryTime},
      {INT64_MAX / 2, 0, kMaxEntryTime},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.seconds);
    EXPECT_EQ(EntryTimeOfUnix(r.seconds, r.nanoseconds), r.time);
  }
  for (uint64_t time : std::vector<uint64_t>{0, 1, kUnixEpochEntryTime - 1, kUnixEpochEntryTime,
                        kUnixEpochEntryTime + 17000000001234567ull, kMaxEntryTime}) {
    int64_t seconds;
    uint32_t nanoseconds;
    UnixOfEntryTime(time, &seconds, &nanoseconds);
    EXPECT_LT(nanoseconds, 1000000000u);
    EXPECT_EQ(EntryTimeOfUnix(seconds, nanoseconds), time) << time;
  }
}

// ---- format 2's full check against hand-made archives ------------------------------------

using testing_files::File;
using testing_files::Folder;
using testing_files::Good;
using testing_files::Hand;
using testing_files::HandEntry;
using testing_files::HostileRow;
using testing_files::HostileRows;
using testing_files::Make;
using testing_files::X86Table;
using testing_files::ZlibCrc;

TEST(Format2Reader, AGoodArchiveOpensAndWalksWithItsDirectoryStoredOrLzma2) {
  Hand h = Good();
  // Entries enough that LZMA2 pays.
  for (int i = 0; i < 40; ++i) h.entries.push_back(File("docs/page-" + std::to_string(i) + ".html", "<p>"));
  std::vector<std::string> expected = {"docs", "docs/read me.txt", "empty", "日本語.txt", "café 😀.bin"};
  uint32_t d = 24 * uint32_t(h.entries.size());
  for (const HandEntry& e : h.entries) d += uint32_t(e.path.size());
  for (int i = 0; i < 40; ++i) expected.push_back("docs/page-" + std::to_string(i) + ".html");
  for (bool lzma2 : {false, true}) {
    SCOPED_TRACE(lzma2 ? "LZMA2" : "stored");
    h.lzma2Directory = lzma2;
    const Bytes file = Make(h);
    Opened o = Open(file, kFormat2);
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
    EXPECT_EQ(o.layout.dataOffset, 17 + 45 + 3 + 7 + o.layout.directoryPackedLength);
    ByteView m = {file.data(), file.size()};
    uint8_t buffer[7];  // a buffer smaller than the data: the CRC goes piece by piece
    EXPECT_EQ(CheckDataCrc(o.layout, ReadAtMemory, &m, buffer, sizeof buffer), ArchiveError::kNone);
    EntryCursor c = format2::FirstEntry(o.layout, o.directory.data());
    Entry e;
    std::vector<std::string> paths;
    uint64_t offset = 0;
    while (format2::NextEntry(&c, &e)) {
      const HandEntry& made = h.entries[paths.size()];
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
  EXPECT_EQ(format1::Locate(file.size(), ReadAtMemory, &m, &layout), ArchiveError::kNoTag);
  // Bit 0 of the flags is known (wait, return the code, clean up).
  Hand waits = Good();
  waits.flags = kFlagWaitAndClean;
  EXPECT_EQ(Open(Make(waits), kFormat2).error, ArchiveError::kNone);
}

TEST(Format2Reader, AFormat1ArchiveIsNoFormat2One) {
  // "QRVA" and a header offset of 0 at the end: format 1's trailer.
  Bytes file = {'M', 'Z', 0, 0, 0, 0, 0, 0, 'Q', 'R', 'V', 'A', 0, 0, 0, 0};
  EXPECT_EQ(Open(file, kFormat2).error, ArchiveError::kNoTag);
}

// The one full check: the archive opened, then its data region read.
ArchiveError FullCheck(const Bytes& file) {
  const Opened o = Open(file, kFormat2);
  if (o.error != ArchiveError::kNone) return o.error;
  ByteView m = {file.data(), file.size()};
  uint8_t buffer[64];
  return CheckDataCrc(o.layout, ReadAtMemory, &m, buffer, sizeof buffer);
}

TEST(Format2Reader, HostileArchivesAreRefusedOneRulePerRow) {
  for (const HostileRow& r : HostileRows()) {
    const ArchiveError e = FullCheck(Make(r.hand));
    EXPECT_EQ(e, r.error) << r.what << ": " << ArchiveErrorText(e);
  }
  Hand lzma2 = Good();
  lzma2.lzma2Data = true;
  EXPECT_EQ(FullCheck(Make(lzma2)), ArchiveError::kNone);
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
    for (bool lzma2 : {false, true}) {
      SCOPED_TRACE(lzma2 ? "LZMA2 directory" : "stored directory");
      Hand h = Good();
      h.entries.push_back(File("program.exe", std::string(1024, 'p')));  // 1,341 bytes in all
      h.lzma2Data = true, h.flags = kFlagX86Ranges | kFlagWaitAndClean, h.x86Table = X86Table(r.ranges);
      h.lzma2Directory = lzma2;
      const Bytes file = Make(h);
      const Opened o = Open(file, kFormat2);
      ASSERT_EQ(o.error, ArchiveError::kNone) << r.what << ": " << ArchiveErrorText(o.error);
      EXPECT_EQ(o.layout.x86RangeCount, r.ranges.size()) << r.what;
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
  for (int i = 0; i < 127; ++i) emoji127 += "\xF0\x9F\x98\x80";
  h.entries.push_back(File(emoji127 + "x"));  // 255 units
  EXPECT_EQ(Open(Make(h), kFormat2).error, ArchiveError::kNone);
  h.entries.push_back(File("ǅ"));
  h.entries.push_back(File("Ǆ"));
  EXPECT_EQ(Open(Make(h), kFormat2).error, ArchiveError::kDuplicatePath);
}

TEST(Format2Reader, DataDamageIsFoundByTheDataCrcAndEveryPrefixIsRefused) {
  Hand h = Good();
  h.wrongDataCrc = true;
  Bytes file = Make(h);
  Opened o = Open(file, kFormat2);
  ASSERT_EQ(o.error, ArchiveError::kNone);
  ByteView m = {file.data(), file.size()};
  uint8_t buffer[64];
  EXPECT_EQ(CheckDataCrc(o.layout, ReadAtMemory, &m, buffer, sizeof buffer), ArchiveError::kDataCrc);

  for (bool lzma2 : {false, true}) {
    SCOPED_TRACE(lzma2 ? "LZMA2 directory" : "stored directory");
    Hand g = Good();
    g.lzma2Directory = lzma2;
    const Bytes good = Make(g);
    ASSERT_EQ(Open(good, kFormat2).error, ArchiveError::kNone);
    size_t dataLength = 0;
    for (const HandEntry& e : g.entries) dataLength += e.data.size();
    for (size_t n = 0; n < good.size(); ++n) {
      const Bytes prefix(good.begin(), good.begin() + n);
      EXPECT_NE(Open(prefix, kFormat2).error, ArchiveError::kNone) << n;
    }
    // Every single flipped bit of header, directory and trailer is caught before any entry is
    // trusted.
    for (size_t at = 17; at < good.size(); ++at) {
      if (at >= good.size() - 16 - dataLength && at < good.size() - 16) continue;  // its own CRC
      Bytes bad = good;
      bad[at] ^= 0x10;
      EXPECT_NE(Open(bad, kFormat2).error, ArchiveError::kNone) << at;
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
      const Opened o = Open(Make(bad), kFormat2);
      EXPECT_NE(o.error, ArchiveError::kNone) << "byte " << at << " ^ " << int(flip);
    }
  }
}

TEST(Format2Reader, TwentyThousandEntriesAreCheckedAndADuplicateAmongThemIsFound) {
  Hand h;
  h.entries.push_back(Folder("d"));
  for (int i = 0; i < 20000; ++i) h.entries.push_back(File("d/file-" + std::to_string(i) + ".txt", ""));
  EXPECT_EQ(Open(Make(h), kFormat2).error, ArchiveError::kNone);
  h.entries.push_back(File("D/FILE-12345.TXT", ""));
  const Opened o = Open(Make(h), kFormat2);
  EXPECT_EQ(o.error, ArchiveError::kDuplicatePath);
  EXPECT_EQ(o.layout.failedEntry, 20001u);
}

// ---- the folder to unpack into ---------------------------------------------------------------

TEST(FolderPath, ItsComponentsFollowTheRuleOfEntries) {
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
