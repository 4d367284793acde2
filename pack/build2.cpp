// The compressed build: list the tree (folders before what they hold), check the directory as
// an extractor would, compress the directory but the files' CRCs (which stand behind the
// compressed part, so that the directory's length and the data's offset are known before any
// file is read), then write the image, room for header and directory, the data (one solid
// LZMA2 stream, or the files stored where that is no larger), header and directory with every
// file's CRC into their room, and the trailer. The archive goes to a fresh file that replaces
// the output path only when all of it is written.
#include "pack/build2.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pack/platform/pool.h"
#include "pack/x86_stage.h"
#include "container/crc32.h"
#include "container/format2.h"
#include "container/format2_writer.h"

namespace qrv {

namespace {

// The encoder's blocks side by side on the pool's threads.
void RunOnPool(unsigned count, void (*work)(void* context, unsigned index), void* context) {
  RunTogether(count, [work, context](unsigned index) { work(context, index); });
}

struct Item {
  std::string diskName;  // relative to the source folder; also the path in the archive
  uint8_t kind;
  uint64_t size;
  uint32_t crc;
};

struct Walk {
  BuildPlatform& platform;
  ProgressObserver* observer;
  FileIdentity output;
  std::vector<Item> items;
};

// The entries of `folder` and, right after each folder, what it holds: every entry's folder is
// listed before it, as the extractor requires.
bool WalkFolder(Walk& w, const std::string& folder, BuildOutcome* failed) {
  std::vector<ListedFile> files;
  if (Status s = w.platform.ListFolderAt(folder, &files); !s) {
    *failed = OutcomeOf(BuildMessage::kCannotEnterFolder, folder.empty() ? "." : folder, s);
    return false;
  }
  // By name, not in the file system's order: the same tree gives the same archive on every
  // system (the files are ordered again below; this fixes the folders' order).
  std::sort(files.begin(), files.end(),
            [](const ListedFile& a, const ListedFile& b) { return a.diskName < b.diskName; });
  for (const ListedFile& f : files) {
    if (f.kind == ItemKind::kLink || f.kind == ItemKind::kSpecial) {
      if (w.observer) w.observer->Skipped(f.diskName, f.kind);
      continue;
    }
    const bool isFolder = f.kind == ItemKind::kFolder;
    if (!isFolder && w.output.exists && f.size == w.output.size &&
        w.platform.Identify(f.diskName).SameFileAs(w.output)) {
      continue;  // the archive being replaced is not packed into itself
    }
    if (f.diskName.size() > kMaxPathLength) {
      *failed = OutcomeOf(BuildMessage::kPathTooLong, f.diskName);
      return false;
    }
    w.items.push_back(Item{f.diskName, isFolder ? kKindFolder : kKindFile, isFolder ? 0 : f.size, 0});
    if (isFolder && !WalkFolder(w, f.diskName, failed)) return false;
  }
  return true;
}

// What the check says about the build's own directory, as a build message.
BuildMessage MessageOf(Format2Error e, const Item& item) {
  switch (e) {
    case Format2Error::kDuplicate: return BuildMessage::kDuplicateName;
    case Format2Error::kBadPath:
      return item.diskName.size() > kMaxPathLength ? BuildMessage::kPathTooLong
                                                    : BuildMessage::kNameNotEncodable;
    default: return BuildMessage::kUnsafeName;
  }
}

constexpr uint32_t kReadPiece = 1u << 20;

// Every file's bytes in directory order, each exactly its listed size, handed to
// consume(context, data, n); each file's CRC-32 into its item (or, for the items before
// `checkBefore`, compared with it: a file that reads differently the second time has changed).
// *status is the failed read's or open's own.
typedef bool (*ConsumeFn)(void* context, const uint8_t* data, uint32_t n);
BuildMessage ReadFiles(BuildPlatform& platform, std::vector<Item>& items, size_t checkBefore,
                       ConsumeFn consume, void* context, ProgressObserver* observer,
                       size_t* failedItem, std::vector<uint8_t>& buffer, Status* status) {
  buffer.resize(kReadPiece + 1);
  uint64_t total = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.kind != kKindFile) continue;
    *failedItem = i;
    std::unique_ptr<InputFile> in;
    *status = platform.OpenInput(item.diskName, &in);
    if (!*status) return BuildMessage::kCannotReadFile;
    uint32_t crc = 0;
    for (uint64_t left = item.size;;) {
      const bool last = left <= kReadPiece;
      const uint32_t piece = last ? uint32_t(left) : kReadPiece;
      // The last question asks for one byte more: a file that gives it has grown.
      uint32_t got = 0;
      *status = last ? in->ReadToEnd(buffer.data(), piece, &got) : in->Read(buffer.data(), piece, &got);
      if (!*status || got != piece) return BuildMessage::kFileChanged;
      crc = Crc32Update(crc, buffer.data(), piece);
      if (piece > 0 && !consume(context, buffer.data(), piece)) return BuildMessage::kWriteFailed;
      total += piece;
      if (observer) observer->Copied(total);
      if (last) break;
      left -= piece;
    }
    if (i < checkBefore && crc != item.crc) return BuildMessage::kFileChanged;
    item.crc = crc;
  }
  return BuildMessage::kCompleted;
}

// The compressed stream into the archive, as long as it stays smaller than the files stored.
struct PackedSink {
  OutputFile* out;
  uint64_t limit;      // the unpacked size: a stream that reaches it does not pay
  uint64_t written = 0;
  uint32_t crc = 0;
  bool doesNotPay = false;
  Status writeFailed;  // the failed write's own
};

bool WritePacked(void* context, const uint8_t* data, size_t n) {
  PackedSink& s = *static_cast<PackedSink*>(context);
  if (n >= s.limit - s.written) {
    s.doesNotPay = true;
    return false;
  }
  s.crc = Crc32Update(s.crc, data, n);
  s.written += n;
  while (n > 0) {
    const uint32_t piece = n < (1u << 30) ? uint32_t(n) : (1u << 30);
    s.writeFailed = s.out->Write(data, piece);
    if (!s.writeFailed) return false;
    data += piece;
    n -= piece;
  }
  return true;
}

bool EncodeInput(void* context, const uint8_t* data, uint32_t n) {
  return static_cast<X86Stage*>(context)->Write(data, n);
}

// The files stored, written at their offsets from the data region's start.
struct StoredSink {
  OutputFile* out;
  uint64_t at;
  uint32_t crc = 0;
  Status writeFailed;  // the failed write's own
};

bool WriteStored(void* context, const uint8_t* data, uint32_t n) {
  StoredSink& s = *static_cast<StoredSink*>(context);
  s.crc = Crc32Update(s.crc, data, n);
  s.writeFailed = s.out->WriteAt(s.at, data, n);
  if (!s.writeFailed) return false;
  s.at += n;
  return true;
}

Status WriteAllAt(OutputFile& out, uint64_t at, const std::vector<uint8_t>& bytes) {
  return bytes.empty() ? Status() : out.WriteAt(at, bytes.data(), uint32_t(bytes.size()));
}

// What the listing gives the rest of the build: the items in the archive's order and their
// directory, with every file's CRC still 0 until its bytes are read.
struct Tree {
  std::vector<Item> items;
  Directory2Builder directory;
  uint64_t unpacked = 0;
  uint32_t files = 0;
};

// Every folder first, in the walk's order (each after its own folder), then the files by
// kind: by extension, then name, then path. Like files side by side compress better in one
// stream (on the text payload of bench/compress.sh 2 % smaller than the file system's order).
void OrderForPacking(std::vector<Item>& items) {
  std::stable_partition(items.begin(), items.end(), [](const Item& i) { return i.kind == kKindFolder; });
  const auto firstFile = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.kind == kKindFile; });
  std::sort(firstFile, items.end(), [](const Item& a, const Item& b) {
    const std::string& x = a.diskName;
    const std::string& y = b.diskName;
    const size_t xs = x.rfind('/') + 1, ys = y.rfind('/') + 1;  // npos + 1 is 0
    const size_t xd = x.rfind('.'), yd = y.rfind('.');
    const std::string xe = xd == std::string::npos || xd < xs ? "" : x.substr(xd);
    const std::string ye = yd == std::string::npos || yd < ys ? "" : y.substr(yd);
    if (xe != ye) return xe < ye;
    const int names = x.compare(xs, std::string::npos, y, ys, std::string::npos);
    return names != 0 ? names < 0 : x < y;
  });
}

// The directory checked as the extractor will check it: the outcome names the first entry it
// refuses.
BuildOutcome CheckDirectory(const Tree& t) {
  Layout2 check = Layout2();
  check.entryCount = uint32_t(t.items.size());
  check.directoryLength = uint32_t(t.directory.Length());
  check.unpackedSize = t.unpacked;
  const std::vector<uint8_t> bytes = t.directory.Bytes();
  std::vector<uint8_t> scratch;
  const Format2Error e = CheckEntries2(&check, bytes.data(), AllocateInVector, &scratch);
  if (e == Format2Error::kNone) return OutcomeOf(BuildMessage::kCompleted);
  const Item& item = t.items[check.failedEntry < t.items.size() ? check.failedEntry : 0];
  BuildOutcome o = OutcomeOf(MessageOf(e, item), item.diskName);
  // Two names Windows takes for one: both named, the earlier first, as format 1 names them.
  if (e == Format2Error::kDuplicate && check.twinEntry < t.items.size()) {
    o.otherFile = o.file;
    o.file = t.items[check.twinEntry].diskName;
  }
  return o;
}

// The tree of the opened source folder in the archive's order, and its directory, checked.
BuildOutcome ListTree(const std::string& archive, BuildPlatform& platform,
                      ProgressObserver* observer, Tree* t) {
  Walk walk{platform, observer, archive.empty() ? FileIdentity() : platform.Identify(archive), {}};
  BuildOutcome failed;
  if (!WalkFolder(walk, "", &failed)) return failed;
  t->items = std::move(walk.items);
  OrderForPacking(t->items);
  for (Item& item : t->items) {
    t->directory.Add(item.kind, item.diskName, item.size, 0);
    if (item.kind == kKindFile) ++t->files;
    t->unpacked += item.size;
    if (t->directory.Length() > kMaxDirectory2Length) {
      return OutcomeOf(BuildMessage::kArchiveTooLarge, item.diskName);
    }
  }
  if (t->files == 0) return OutcomeOf(BuildMessage::kNoFiles);
  return CheckDirectory(*t);
}

// The output created, the image written and after it `room` zero bytes, for header and
// directory once the data's CRC and the files' are known; *headerOffset where the room starts.
BuildOutcome WriteHead2(const std::string& archive, const ExtractorImage& image,
                        BuildPlatform& platform, uint64_t room, std::unique_ptr<OutputFile>* out,
                        uint64_t* headerOffset) {
  if (archive.empty()) return OutcomeOf(BuildMessage::kCannotOpenOutput, archive);
  if (Status s = platform.CreateOutput(archive, out); !s) {
    return OutcomeOf(BuildMessage::kCannotOpenOutput, archive, s);
  }
  if (!(*out)->WritesAt()) return OutcomeOf(BuildMessage::kCannotOpenOutput, archive);
  if (Status s = (*out)->Write(image.data, image.size); !s) {
    return OutcomeOf(BuildMessage::kWriteFailed, archive, s);
  }
  if (Status s = (*out)->Position(headerOffset); !s) return OutcomeOf(BuildMessage::kWriteFailed, archive, s);
  if (*headerOffset != image.size) return OutcomeOf(BuildMessage::kWriteFailed, archive);
  const std::vector<uint8_t> zeros(size_t(room), 0);
  if (Status s = (*out)->Write(zeros.data(), uint32_t(zeros.size())); !s) {
    return OutcomeOf(BuildMessage::kWriteFailed, archive, s);
  }
  return OutcomeOf(BuildMessage::kCompleted);
}

// What both passes over the files share.
struct Pass {
  BuildPlatform& platform;
  ProgressObserver* observer;
  const std::string& archive;
  OutputFile& out;
  std::vector<uint8_t> buffer;
};

// The files as one LZMA2 stream after the room (x86 program code through the branch filter),
// its method, size and CRC into the header, the table of the filtered ranges into *x86Table. A
// stream that reaches the files' size stops: *doesNotPay, and *readBefore tells the items
// whose CRC was taken (the stream may stop while a file is still being read).
BuildOutcome PackCompressed(Pass& p, Tree& t, const Compression& compression, Header2* header,
                            std::vector<uint8_t>* x86Table, bool* doesNotPay, size_t* readBefore) {
  PackedSink packed{&p.out, t.unpacked, 0, 0, false, Status()};
  Lzma2Options options = Lzma2OptionsFor(compression.level, t.unpacked);
  options.blocksSideBySide =
      Lzma2BlocksSideBySide(options, t.unpacked, compression.threads, compression.memoryLimit);
  options.run = RunOnPool;
  std::unique_ptr<Lzma2Encoder> encoder = MakeLzma2Encoder(options, WritePacked, &packed);
  if (!encoder) return OutcomeOf(BuildMessage::kWriteFailed, p.archive);
  std::vector<uint64_t> sizes;
  for (const Item& item : t.items) {
    if (item.kind == kKindFile) sizes.push_back(item.size);
  }
  X86Stage stage(encoder.get(), std::move(sizes));
  size_t failedItem = 0;
  Status status;
  BuildMessage m = ReadFiles(p.platform, t.items, 0, EncodeInput, &stage, p.observer,
                             &failedItem, p.buffer, &status);
  *readBefore = m == BuildMessage::kCompleted ? t.items.size() : failedItem;
  if (m == BuildMessage::kCompleted && !encoder->Finish()) m = BuildMessage::kWriteFailed;
  if (m == BuildMessage::kWriteFailed && encoder->OutOfMemory()) {
    return OutcomeOf(BuildMessage::kOutOfMemory);
  }
  if (m == BuildMessage::kWriteFailed && packed.doesNotPay) {
    *doesNotPay = true;
    return OutcomeOf(BuildMessage::kCompleted);
  }
  if (m == BuildMessage::kWriteFailed) return OutcomeOf(m, p.archive, packed.writeFailed);
  if (m != BuildMessage::kCompleted) return OutcomeOf(m, t.items[failedItem].diskName, status);
  header->method = kMethodLzma2;
  if (!stage.Table().empty()) header->flags |= kFlagX86Ranges;
  *x86Table = stage.Table();
  header->dictionaryProperty = options.dictionaryProperty;
  header->packedSize = packed.written;
  header->dataCrc = packed.crc;
  return OutcomeOf(BuildMessage::kCompleted);
}

// The files stored from `dataOffset`, over what was written of a stream that did not pay
// (never more than the files' bytes, so the archive ends where the stored data does). The
// CRCs of the items before `readBefore` must come out again.
BuildOutcome PackStored(Pass& p, Tree& t, uint64_t dataOffset, size_t readBefore,
                        Header2* header) {
  StoredSink sink{&p.out, dataOffset, 0, Status()};
  size_t failedItem = 0;
  Status status;
  const BuildMessage m = ReadFiles(p.platform, t.items, readBefore, WriteStored, &sink,
                                   p.observer, &failedItem, p.buffer, &status);
  if (m == BuildMessage::kWriteFailed) return OutcomeOf(m, p.archive, sink.writeFailed);
  if (m != BuildMessage::kCompleted) return OutcomeOf(m, t.items[failedItem].diskName, status);
  header->method = kMethodStored;
  header->flags &= ~kFlagX86Ranges;
  header->dictionaryProperty = 0;
  header->packedSize = t.unpacked;
  header->dataCrc = sink.crc;
  return OutcomeOf(BuildMessage::kCompleted);
}

// Header and directory (as stored) into their room, the x86 range table and the trailer after
// the data, and the archive in the output path's place.
BuildOutcome WriteTail2(const std::vector<uint8_t>& directory, const Header2& header,
                        const std::vector<uint8_t>& x86Table, uint64_t headerOffset,
                        uint64_t dataOffset, OutputFile& out, const std::string& archive) {
  const std::vector<uint8_t> headerBytes = EncodeHeader2(header);
  uint32_t metaCrc = Crc32Update(Crc32Update(0, headerBytes.data(), headerBytes.size()),
                                 directory.data(), directory.size());
  metaCrc = Crc32Update(metaCrc, x86Table.data(), x86Table.size());
  uint8_t trailer[kTrailer2Size];
  EncodeTrailer2(headerOffset, metaCrc, trailer);
  const uint64_t dataEnd = dataOffset + header.packedSize;
  Status s = WriteAllAt(out, headerOffset, headerBytes);
  if (s) s = WriteAllAt(out, headerOffset + headerBytes.size(), directory);
  if (s) s = WriteAllAt(out, dataEnd, x86Table);
  if (s) s = out.WriteAt(dataEnd + x86Table.size(), trailer, kTrailer2Size);
  if (s) s = out.Commit();
  if (!s) return OutcomeOf(BuildMessage::kWriteFailed, archive, s);
  return OutcomeOf(BuildMessage::kCompleted);
}

// The bytes at the directory's end that hold files' CRCs: the CRC column from the first file on
// (the folders come first, and their CRCs are 0).
size_t CrcBytesToFill(const Tree& t) {
  size_t first = 0;
  while (first < t.items.size() && t.items[first].kind != kKindFile) ++first;
  return (t.items.size() - first) * kEntryCrcSize;
}

// The directory as it will stand in the file, every file's CRC still 0: all but the files'
// CRCs compressed where that makes the whole smaller, those CRCs behind in LZMA2's
// uncompressed chunks, which FillDirectoryCrcs fills once the files are read. Its method and
// both lengths into the header.
void PlanDirectory(const Tree& t, Header2* header, std::vector<uint8_t>* directory) {
  const std::vector<uint8_t> unpacked = t.directory.Bytes();
  const size_t crcs = CrcBytesToFill(t);
  header->directoryLength = uint32_t(unpacked.size());
  header->directoryMethod = kDirectoryStored;
  *directory = unpacked;
  std::vector<uint8_t> head;
  if (CompressSmallLzma2(unpacked.data(), unpacked.size() - crcs, &head) && head.back() == 0 &&
      head.size() - 1 + StoredChunksLength(crcs) < unpacked.size()) {
    head.pop_back();  // the stream goes on in the stored chunks and ends behind them
    const size_t at = head.size();
    head.resize(at + StoredChunksLength(crcs));
    PutStoredChunks(unpacked.data() + unpacked.size() - crcs, crcs, head.data() + at);
    header->directoryMethod = kDirectoryLzma2;
    *directory = std::move(head);
  }
  header->directoryPackedLength = uint32_t(directory->size());
}

// Every file's CRC into the directory's last column, where it stands in the file.
void FillDirectoryCrcs(Tree& t, const Header2& header, std::vector<uint8_t>* directory) {
  for (size_t i = 0; i < t.items.size(); ++i) t.directory.SetCrc(i, t.items[i].crc);
  const std::vector<uint8_t> unpacked = t.directory.Bytes();
  if (header.directoryMethod == kDirectoryStored) {
    *directory = unpacked;
    return;
  }
  const size_t crcs = CrcBytesToFill(t);
  PutStoredChunks(unpacked.data() + unpacked.size() - crcs, crcs,
                  directory->data() + directory->size() - StoredChunksLength(crcs));
}

BuildOutcome BuildUnguarded(const Settings& settings, const ExtractorImage& image,
                            BuildPlatform& platform, const Compression& compression,
                            ProgressObserver* observer) {
  const std::string& archive = settings.archive;
  if (settings.folder.empty()) return OutcomeOf(BuildMessage::kCannotEnterFolder, settings.folder);
  if (Status s = platform.OpenFolder(settings.folder); !s) {
    return OutcomeOf(BuildMessage::kCannotEnterFolder, settings.folder, s);
  }
  Tree t;
  const BuildOutcome listed = ListTree(archive, platform, observer, &t);
  if (!listed.ok()) return listed;
  if (observer) observer->Listed(t.files, t.unpacked);

  Header2 header;
  header.flags = compression.waitAndClean ? kFlagWaitAndClean : 0;
  header.unpackedSize = t.unpacked;
  header.entryCount = uint32_t(t.items.size());
  header.appName = settings.appName;
  header.commandLine = settings.cmd;
  std::vector<uint8_t> directory;
  PlanDirectory(t, &header, &directory);
  const uint64_t room = EncodeHeader2(header).size() + directory.size();
  std::unique_ptr<OutputFile> out;
  uint64_t headerOffset = 0;
  const BuildOutcome opened = WriteHead2(archive, image, platform, room, &out, &headerOffset);
  if (!opened.ok()) return opened;
  const uint64_t dataOffset = headerOffset + room;

  // Compression that does not pay leaves the files stored.
  Pass pass{platform, observer, archive, *out, {}};
  bool stored = t.unpacked == 0;
  size_t readBefore = 0;
  std::vector<uint8_t> x86Table;
  if (!stored) {
    const BuildOutcome packed =
        PackCompressed(pass, t, compression, &header, &x86Table, &stored, &readBefore);
    if (!packed.ok()) return packed;
  }
  if (stored) {
    x86Table.clear();
    const BuildOutcome packed = PackStored(pass, t, dataOffset, readBefore, &header);
    if (!packed.ok()) return packed;
  }
  FillDirectoryCrcs(t, header, &directory);
  return WriteTail2(directory, header, x86Table, headerOffset, dataOffset, *out, archive);
}

}  // namespace

// An allocation that fails anywhere stops the build; the fresh file goes with its OutputFile.
BuildOutcome BuildArchive2(const Settings& settings, const ExtractorImage& image,
                           BuildPlatform& platform, const Compression& compression,
                           ProgressObserver* observer) {
  try {
    return BuildUnguarded(settings, image, platform, compression, observer);
  } catch (const std::bad_alloc&) {
    return OutcomeOf(BuildMessage::kOutOfMemory);
  }
}

}  // namespace qrv
