// The entry stream over hand-made data regions: stored and LZMA2 (liblzma's chunks, and stored
// chunks), every entry's bytes, size and CRC, and the end of a solid stream.
#include "container/entry_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "container/format2.h"
#include "container/format2_writer.h"
#include "container/lzma2_decoder.h"
#include "tests/unit/lzma2_bytes.h"

namespace qrv {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kFront = 7;  // bytes in front of the data region

// A file and its data region: the files back to back, stored, or packed by `pack`.
struct Data {
  // Each entry's path points into the strings of paths. A plain copy of a Data still points into
  // the source's strings, so the source must outlive the copy or the pointers must be set again.
  std::vector<Entry> entries;
  std::vector<std::string> paths;
  Bytes unpacked;
  Bytes file;
  ArchiveLayout layout = {};
};

enum class Packing { kStored, kLzma2, kStoredChunks };

// The entries are laid out in the unpacked bytes first, and the region is then made from those
// bytes, so offset and size count unpacked bytes in each packing.
Data Make(const std::vector<std::pair<EntryKind, std::string>>& items, Packing packing) {
  Data d;
  d.paths.reserve(items.size());
  for (const auto& [kind, content] : items) {
    d.paths.push_back("e" + std::to_string(d.paths.size()));
    Entry e = {};
    e.kind = kind;
    e.size = content.size();
    // Taken before the content is appended. With Tree(1000), "alpha" is at 0, the empty file and
    // the big one are both at 5, and the second empty file and "omega!" are both at 1005.
    e.offset = d.unpacked.size();
    e.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));
    e.hasCrc = kind == EntryKind::kFile;
    d.entries.push_back(e);
    d.unpacked.insert(d.unpacked.end(), content.begin(), content.end());
  }
  Bytes region = d.unpacked;
  if (packing == Packing::kLzma2) region = RawLzma2(d.unpacked);
  if (packing == Packing::kStoredChunks) {
    region.resize(StoredChunksLength(d.unpacked.size()));
    PutStoredChunks(d.unpacked.data(), d.unpacked.size(), region.data());
    // In LZMA2 the control byte 0x01 marks a stored chunk that resets the dictionary, which a
    // stream's first chunk must do. Empty data has no chunk whose control byte could be changed.
    if (!d.unpacked.empty()) region[0] = 0x01;  // the first chunk resets the dictionary
  }
  // The filler in front makes a read that leaves out dataOffset return 0xEE bytes instead of data.
  d.file.assign(kFront, 0xEE);
  d.file.insert(d.file.end(), region.begin(), region.end());
  d.layout.format = Format::kTwo;
  d.layout.dataOffset = kFront;
  d.layout.packedSize = region.size();
  d.layout.unpackedSize = d.unpacked.size();
  // Stored chunks are LZMA2 as well, so both of these packings go through the decoder.
  d.layout.method = packing == Packing::kStored ? kMethodStored : kMethodLzma2;
  d.layout.dictionaryProperty = DictionaryPropertyFor(d.unpacked.size());
  // Set once paths has stopped growing, because a reallocation would move the short strings along
  // with their characters. Returning d keeps the vector's storage, so the pointers stay good.
  for (size_t i = 0; i < d.entries.size(); ++i) d.entries[i].path = d.paths[i].c_str();
  return d;
}

bool ReadAt(void* context, uint64_t offset, void* buf, uint32_t n) {
  const Bytes& file = *static_cast<const Bytes*>(context);
  // The offset is checked first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. In a file of 17 bytes, offset 10 allows n = 7 and refuses n = 8; a refused
  // read copies nothing.
  if (offset > file.size() || n > file.size() - offset) return false;
  std::copy_n(file.data() + offset, n, static_cast<uint8_t*>(buf));
  return true;
}

// A stream over `file` with its buffers.
struct Reader {
  EntryStream stream;
  Bytes buffer, window;
  std::unique_ptr<Lzma2Decoder> decoder;

  Reader(const ArchiveLayout& layout, const Bytes& file, uint32_t bufferSize = 1000)
      : buffer(bufferSize) {
    // Later calls pass the stream alone, so the file and the buffer must live as long as the
    // Reader. The const_cast only fits the void pointer of the callback; ReadAt does not write
    // through it.
    OpenStream(&stream, layout, ReadAt, const_cast<Bytes*>(&file), buffer.data(), bufferSize);
    AttachCrc32(&stream);
    if (layout.method != kMethodLzma2) return;
    // An output of 0 bytes needs no window, but an empty vector may give a null data(), so at
    // least one byte is kept.
    window.resize(std::max<uint64_t>(StreamWindowSize(layout), 1));
    decoder.reset(new Lzma2Decoder);
    AttachLzma2(&stream, decoder.get(), window.data(), uint32_t(window.size()));
  }
  // One entry's bytes; the first fault, if any.
  ArchiveError Read(const Entry& e, std::string* bytes) {
    ArchiveError err = BeginEntry(&stream, e);
    const uint8_t* piece;
    uint32_t n = 0;
    // The fault is tested first, so an entry that BeginEntry refuses is never asked for a piece. A
    // piece of length 0 without a fault is the entry's end. Bytes are appended, so the caller
    // clears the string if it wants one entry alone.
    while (err == ArchiveError::kNone && (err = NextPiece(&stream, &piece, &n)) == ArchiveError::kNone &&
           n > 0) {
      bytes->append(reinterpret_cast<const char*>(piece), n);
    }
    return err;
  }
  // All entries in `order`, then the end: the first fault.
  ArchiveError ReadAll(const Data& d, const std::vector<size_t>& order) {
    for (size_t i : order) {
      std::string bytes;
      // Leaves before the comparison, since a faulty entry may have delivered only part of its
      // bytes, and before EndStream.
      if (ArchiveError e = Read(d.entries[i], &bytes); e != ArchiveError::kNone) return e;
      const Entry& entry = d.entries[i];
      const size_t size = entry.kind == EntryKind::kFile ? size_t(entry.size) : 0;
      EXPECT_EQ(bytes, std::string(d.unpacked.begin() + entry.offset,
                                   d.unpacked.begin() + entry.offset + size));
    }
    return EndStream(&stream);
  }
};

std::vector<size_t> InOrder(const Data& d) {
  std::vector<size_t> order(d.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  return order;
}

// The tests name these entries by index: 0 is the folder, 1 "alpha", 2 and 4 are empty, 3 is the
// large file and 5 "omega!". The total is large + 11 bytes.
std::vector<std::pair<EntryKind, std::string>> Tree(size_t large) {
  std::string big(large, 'x');
  // Starts 0, 247, 238. Only the low 13 bits of the product reach the char, so the pattern repeats
  // every 8192 bytes and a long file gives the compressor matches to find.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 5);
  return {{EntryKind::kFolder, ""}, {EntryKind::kFile, "alpha"}, {EntryKind::kFile, ""},
          {EntryKind::kFile, big}, {EntryKind::kFile, ""}, {EntryKind::kFile, "omega!"}};
}

const Packing kAllPackings[] = {Packing::kStored, Packing::kLzma2, Packing::kStoredChunks};

TEST(EntryStream, EveryEntryComesWholeStoredOrLzma2WhateverTheBufferAndWindow) {
  for (Packing packing : kAllPackings) {
    // 999 to 1001 lie around the buffer of 1000 bytes. A stored LZMA2 chunk holds at most 65536
    // bytes, so 200000 needs several of them.
    for (size_t large : {0, 1, 999, 1000, 1001, 200000}) {
      for (uint32_t bufferSize : {1u, 1000u, 1u << 20}) {
        SCOPED_TRACE(testing::Message() << int(packing) << " " << large << " " << bufferSize);
        const Data d = Make(Tree(large), packing);
        Reader r(d.layout, d.file, bufferSize);
        EXPECT_EQ(r.ReadAll(d, InOrder(d)), ArchiveError::kNone);
      }
    }
  }
}

TEST(EntryStream, StoredEntriesAreReadInAnyOrderAndAgain) {
  const Data d = Make(Tree(5000), Packing::kStored);
  Reader r(d.layout, d.file, 333);
  // Goes backwards, repeats entries 3 and 1, and ends on an entry that is not the last, which a
  // stored region has to allow at EndStream too.
  EXPECT_EQ(r.ReadAll(d, {5, 3, 1, 3, 0, 2, 4, 1}), ArchiveError::kNone);
}

TEST(EntryStream, ASolidStreamSkipsForwardButNeverBack) {
  for (Packing packing : {Packing::kLzma2, Packing::kStoredChunks}) {
    const Data d = Make(Tree(5000), packing);
    Reader skips(d.layout, d.file);
    // Entry 1 ends at 5 and entry 5 starts at 5005, so 5000 bytes nobody asked for must be decoded
    // and dropped on the way.
    EXPECT_EQ(skips.ReadAll(d, {1, 5}), ArchiveError::kNone);
    Reader back(d.layout, d.file);
    EXPECT_EQ(back.ReadAll(d, {3, 1}), ArchiveError::kOutOfOrder);
    Reader open(d.layout, d.file);
    ASSERT_EQ(BeginEntry(&open.stream, d.entries[3]), ArchiveError::kNone);
    EXPECT_EQ(EndStream(&open.stream), ArchiveError::kOutOfOrder);  // an entry left unfinished
  }
}

TEST(EntryStream, AWrongCrcIsFoundAtTheEntrysEndAndOnlyWhereTheLayoutHasOne) {
  for (Packing packing : kAllPackings) {
    for (size_t i : {1, 3, 5}) {
      SCOPED_TRACE(testing::Message() << int(packing) << " " << i);
      Data d = Make(Tree(3000), packing);
      // Flipping one bit always makes the value differ, while the data stays intact, so nothing
      // but the CRC can fail.
      d.entries[i].crc ^= 1;
      Reader r(d.layout, d.file);
      EXPECT_EQ(r.ReadAll(d, InOrder(d)), ArchiveError::kEntryCrc);
      d.entries[i].hasCrc = false;  // format 1: no CRC to check
      Reader unchecked(d.layout, d.file);
      EXPECT_EQ(unchecked.ReadAll(d, InOrder(d)), ArchiveError::kNone);
    }
  }
}

TEST(EntryStream, AnEntryWithACrcIsRefusedWhereNoCrcIsAttached) {
  const Data d = Make(Tree(10), Packing::kStored);
  EntryStream s;
  uint8_t buffer[16];
  OpenStream(&s, d.layout, ReadAt, const_cast<Bytes*>(&d.file), buffer, sizeof buffer);
  // The entry's CRC is right; the refusal comes at the start, before any unchecked byte is handed
  // out.
  EXPECT_EQ(BeginEntry(&s, d.entries[1]), ArchiveError::kEntryCrc);
}

TEST(EntryStream, EveryPrefixOfTheDataIsRefused) {
  for (Packing packing : kAllPackings) {
    const Data whole = Make(Tree(2000), packing);
    for (uint64_t p = 0; p < whole.layout.packedSize; ++p) {
      SCOPED_TRACE(testing::Message() << int(packing) << " " << p);
      Data d = whole;
      d.file.resize(size_t(kFront + p));
      // The layout shrinks with the file, so the region ends early without a read past the file's
      // end. That is why the fault is kStreamDamaged and not kReadFailed, as it is when only the
      // file is cut.
      d.layout.packedSize = p;
      Reader r(d.layout, d.file, 100);
      EXPECT_EQ(r.ReadAll(d, InOrder(d)), ArchiveError::kStreamDamaged);
      // One failing prefix is enough; going on could repeat the same failure for thousands of
      // others.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The stream packs `files` while the directory lists the tree of Tree(3000).
Data WithStream(Packing packing, const std::vector<std::pair<EntryKind, std::string>>& files) {
  const Data listed = Make(Tree(3000), packing);
  Data d = Make(files, packing);
  d.entries = listed.entries;
  d.paths = listed.paths;
  d.unpacked = listed.unpacked;
  d.layout.unpackedSize = listed.layout.unpackedSize;
  // The copied entries still point into the strings of listed, which is destroyed on return.
  for (size_t i = 0; i < d.entries.size(); ++i) d.entries[i].path = d.paths[i].c_str();
  return d;
}

TEST(EntryStream, ASolidStreamLongerOrShorterThanTheFilesIsDamage) {
  for (Packing packing : {Packing::kLzma2, Packing::kStoredChunks}) {
    auto files = Tree(3000);
    // The stream now unpacks to 3015 bytes where the directory lists 3011.
    files.back().second += "more";
    Data longer = WithStream(packing, files);
    Reader r1(longer.layout, longer.file);
    EXPECT_EQ(r1.ReadAll(longer, InOrder(longer)), ArchiveError::kStreamDamaged);
    // Found at the end of the entry that ends the files, before it is taken as whole.
    Reader last(longer.layout, longer.file);
    std::string bytes;
    for (size_t i = 0; i + 1 < longer.entries.size(); ++i) {
      EXPECT_EQ(last.Read(longer.entries[i], &bytes), ArchiveError::kNone);
    }
    // The six bytes of "omega!" and their CRC are right, yet the entry fails because the stream
    // goes on behind them.
    EXPECT_EQ(last.Read(longer.entries.back(), &bytes), ArchiveError::kStreamDamaged);
    // Replaces the lengthened content, so this stream unpacks to 3010 bytes, one short of the 3011
    // listed.
    files.back().second = "omega";
    Data shorter = WithStream(packing, files);
    Reader r2(shorter.layout, shorter.file);
    EXPECT_EQ(r2.ReadAll(shorter, InOrder(shorter)), ArchiveError::kStreamDamaged);
    // A byte behind the end marker inside the data region.
    Data behind = Make(Tree(3000), packing);
    behind.file.push_back(0);
    // Without this the extra byte would lie outside the data region. The unpacked size still
    // matches, so the surplus shows only in the packed bytes.
    behind.layout.packedSize += 1;
    Reader r3(behind.layout, behind.file);
    EXPECT_EQ(r3.ReadAll(behind, InOrder(behind)), ArchiveError::kStreamDamaged);
  }
}

TEST(EntryStream, AFailedReadIsReportedAsOne) {
  for (Packing packing : kAllPackings) {
    const Data d = Make(Tree(3000), packing);
    // Leaves 17 bytes, so ReadAt returns false for a read beyond them although the layout promises
    // more.
    Bytes cut(d.file.begin(), d.file.begin() + kFront + 10);  // the layout still says it all
    Reader r(d.layout, cut, 100);
    EXPECT_EQ(r.ReadAll(d, InOrder(d)), ArchiveError::kReadFailed);
  }
}

TEST(EntryStream, TheWindowIsTheDictionaryOrTheWholeOutputWhenThatIsSmaller) {
  ArchiveLayout layout = {};
  layout.method = kMethodLzma2;
  layout.dictionaryProperty = 18;  // 4 MiB
  layout.unpackedSize = 100;
  EXPECT_EQ(StreamWindowSize(layout), 100u);
  // The low 32 bits of 2^40 are all zero, so a size narrowed before the comparison would give a
  // window of 0.
  layout.unpackedSize = 1ull << 40;
  EXPECT_EQ(StreamWindowSize(layout), Lzma2DictionarySize(18));
  // The dictionary property is still set here; the method alone decides that no window is needed.
  layout.method = kMethodStored;
  EXPECT_EQ(StreamWindowSize(layout), 0u);
}

}  // namespace
}  // namespace qrv
