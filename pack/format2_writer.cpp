// The compressed build: list the tree (folders before what they hold), check the directory as
// an extractor would, compress the directory but the files' CRCs (which stand behind the
// compressed part, so that the directory's length and the data's offset are known before any
// file is read), then write the image, room for header and directory, the data (one solid
// LZMA2 stream, or the files stored where that is no larger), header and directory with every
// file's CRC into their room, and the trailer. The archive goes to a fresh file that replaces
// the output path only when all of it is written.
#include "pack/format2_writer.h"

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
  EntryKind kind;
  uint64_t size;
  uint32_t crc;
  uint64_t time;  // of last write, 100 ns since 1601
  bool readOnly;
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
    // A name the platform could not give as UTF-8 (on Windows a lone surrogate).
    if (!f.encodable) {
      *failed = OutcomeOf(BuildMessage::kNameNotUtf8, f.diskName);
      return false;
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
    w.items.push_back(Item{f.diskName, isFolder ? EntryKind::kFolder : EntryKind::kFile,
                           isFolder ? 0 : f.size, 0, f.time, !isFolder && f.readOnly});
    if (isFolder && !WalkFolder(w, f.diskName, failed)) return false;
  }
  return true;
}

constexpr uint32_t kReadPiece = 1u << 20;

// How reading the files ended: completed, or why the item stopped, with the system's side.
struct FilesRead {
  BuildMessage message;
  size_t item;
  Status status;
};

// Every file's bytes in directory order, each exactly its listed size, into `sink`; each
// file's CRC-32 into its item (or, for the items before `checkBefore`, compared with it: a file
// that reads differently the second time has changed).
FilesRead ReadItems(const BuildJob& job, std::vector<Item>& items, size_t checkBefore,
                    ListedSink& sink, ReadBuffer& buffer) {
  ProgressTally tally(job.observer);
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.kind != EntryKind::kFile) continue;
    uint32_t crc = 0;
    Status status;
    const BuildMessage m =
        ReadListed(job.platform, item.diskName, item.size, sink, buffer, tally, true, &crc, &status);
    if (m != BuildMessage::kCompleted) return FilesRead{m, i, status};
    if (i < checkBefore && crc != item.crc) return FilesRead{BuildMessage::kFileContentChanged, i, {}};
    item.crc = crc;
  }
  return FilesRead{BuildMessage::kCompleted, items.size(), {}};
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

// The files' bytes into the encoder through the x86 stage (program code through the branch
// filter); the encoder's writes go to a PackedSink, which keeps their status.
struct EncoderInput : ListedSink {
  X86Stage& stage;
  explicit EncoderInput(X86Stage& s) : stage(s) {}
  bool Put(const uint8_t* data, uint32_t n, Status*) override {
    return n == 0 || stage.Write(data, n);
  }
};

// The files stored, written at their offsets from the data region's start.
struct StoredSink : ListedSink {
  OutputFile& out;
  uint64_t at;
  uint32_t crc = 0;
  StoredSink(OutputFile& o, uint64_t start) : out(o), at(start) {}
  bool Put(const uint8_t* data, uint32_t n, Status* status) override {
    if (n == 0) return true;
    crc = Crc32Update(crc, data, n);
    *status = out.WriteAt(at, data, n);
    at += n;
    return bool(*status);
  }
};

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
  std::stable_partition(items.begin(), items.end(), [](const Item& i) { return i.kind == EntryKind::kFolder; });
  const auto firstFile = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.kind == EntryKind::kFile; });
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

// What the container's check refused in the build's own directory, as the build tells it: the
// entry it concerns (a path that is bad but not too long is one that is no UTF-8), and for
// two names Windows takes for one both, the earlier first, as format 1 names them.
BuildOutcome OutcomeOf(ArchiveError e, const ArchiveLayout& checked, const std::vector<Item>& items) {
  const Item& item = items[checked.failedEntry < items.size() ? checked.failedEntry : 0];
  BuildMessage m = BuildMessage::kUnsafeName;
  if (e == ArchiveError::kDuplicatePath) m = BuildMessage::kDuplicateName;
  if (e == ArchiveError::kBadPath) {
    m = item.diskName.size() > kMaxPathLength ? BuildMessage::kPathTooLong : BuildMessage::kNameNotUtf8;
  }
  if (e == ArchiveError::kDuplicatePath && checked.twinEntry < items.size()) {
    return TwinNamesOutcome(items[checked.twinEntry].diskName, item.diskName);
  }
  return OutcomeOf(m, item.diskName);
}

// The tree refused before anything is written wherever the extractor would refuse its
// directory: the outcome names the first entry it refuses.
BuildOutcome RefuseWhatTheExtractorWould(const Tree& t) {
  ArchiveLayout checked = ArchiveLayout();
  checked.entryCount = uint32_t(t.items.size());
  checked.directoryLength = uint32_t(t.directory.Length());
  checked.unpackedSize = t.unpacked;
  const std::vector<uint8_t> bytes = t.directory.Bytes();
  std::vector<uint8_t> scratch;
  const ArchiveError e = format2::CheckDirectory(&checked, bytes.data(), AllocateInVector, &scratch);
  if (e == ArchiveError::kNone) return OutcomeOf(BuildMessage::kCompleted);
  return OutcomeOf(e, checked, t.items);
}

// The directory as it will stand in the file, every file's CRC still 0: all but the files'
// CRCs compressed where that makes the whole smaller, those CRCs behind in LZMA2's
// uncompressed chunks, which FillDirectoryCrcs fills once the files are read. Its method and
// both lengths into the header.
void PlanDirectory(const Tree& t, Header2* header, std::vector<uint8_t>* directory) {
  const std::vector<uint8_t> unpacked = t.directory.Bytes();
  // The CRC column from the first file on (the folders come first, and their CRCs are 0).
  const size_t crcs = size_t(t.files) * kEntryCrcSize;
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
  const size_t crcs = size_t(t.files) * kEntryCrcSize;
  PutStoredChunks(unpacked.data() + unpacked.size() - crcs, crcs,
                  directory->data() + directory->size() - StoredChunksLength(crcs));
}


// The tree is listed, its directory planned in front of the data (room for header and
// directory written as zeros until every file's CRC is known), the data compressed or stored,
// then header and directory into their room and the trailer after the data.
class Format2Writer : public LayoutWriter {
 public:
  // appName and cmd as the extractor takes them: strict UTF-8 within their limits.
  explicit Format2Writer(const Compression& compression)
      : LayoutWriter(HeaderRules{kMaxAppName2Length, kMaxCommandLine2Length, true}),
        compression_(compression) {}

  BuildOutcome List(const BuildJob& job, uint32_t* files, uint64_t* bytes) override;

  BuildOutcome WriteHead(const BuildJob& job, OutputFile& out) override;
  BuildOutcome WriteData(const BuildJob& job, OutputFile& out) override;

  Status WriteTail(OutputFile& out) override {
    FillDirectoryCrcs(t_, header_, &directory_);
    const std::vector<uint8_t> headerBytes = format2::EncodeHeader(header_);
    uint32_t metaCrc = Crc32Update(Crc32Update(0, headerBytes.data(), headerBytes.size()),
                                   directory_.data(), directory_.size());
    metaCrc = Crc32Update(metaCrc, x86Table_.data(), x86Table_.size());
    uint8_t trailer[kTrailer2Size];
    format2::EncodeTrailer(headerOffset_, metaCrc, trailer);
    // Neither is empty: the header has its fixed fields, the directory at least one file. The
    // x86 range table stands between the data and the trailer.
    const uint64_t dataEnd = dataOffset_ + header_.packedSize;
    Status s = out.WriteAt(headerOffset_, headerBytes.data(), uint32_t(headerBytes.size()));
    if (s) s = out.WriteAt(headerOffset_ + headerBytes.size(), directory_.data(),
                           uint32_t(directory_.size()));
    if (s && !x86Table_.empty()) {
      s = out.WriteAt(dataEnd, x86Table_.data(), uint32_t(x86Table_.size()));
    }
    if (s) s = out.WriteAt(dataEnd + x86Table_.size(), trailer, kTrailer2Size);
    return s;
  }

 private:
  BuildOutcome PackStored(const BuildJob& job, OutputFile& out, size_t readBefore);

  const Compression compression_;
  Tree t_;
  Header2 header_;
  std::vector<uint8_t> directory_;
  std::vector<uint8_t> x86Table_;  // the filtered ranges, behind the data (empty: none)
  uint64_t headerOffset_ = 0;
  uint64_t dataOffset_ = 0;
  ReadBuffer buffer_{kReadPiece, {}};
};

// The tree of the opened source folder in the archive's order, and its directory, checked.
BuildOutcome Format2Writer::List(const BuildJob& job, uint32_t* files, uint64_t* bytes) {
  const std::string& archive = job.settings.archive;
  BuildPlatform& platform = job.platform;
  Walk walk{platform, job.observer, archive.empty() ? FileIdentity() : platform.Identify(archive), {}};
  BuildOutcome failed;
  if (!WalkFolder(walk, "", &failed)) return failed;
  t_.items = std::move(walk.items);
  OrderForPacking(t_.items);
  for (Item& item : t_.items) {
    t_.directory.Add(item.kind, item.diskName, item.size, 0);
    const uint64_t time = item.time < compression_.latestTime ? item.time : compression_.latestTime;
    t_.directory.SetTimeAndAttributes(time < kMaxEntryTime ? time : kMaxEntryTime,
                                      item.readOnly ? kAttributeReadOnly : 0);
    if (item.kind == EntryKind::kFile) ++t_.files;
    t_.unpacked += item.size;
    if (t_.directory.Length() > kMaxDirectory2Length) {
      return OutcomeOf(BuildMessage::kArchiveTooLarge, item.diskName);
    }
  }
  *files = t_.files;
  *bytes = t_.unpacked;
  if (t_.files == 0) return OutcomeOf(BuildMessage::kNoFiles);
  return RefuseWhatTheExtractorWould(t_);
}

// The image written and after it room for header and directory, zeros until the data's CRC
// and the files' are known.
BuildOutcome Format2Writer::WriteHead(const BuildJob& job, OutputFile& out) {
  const std::string& archive = job.settings.archive;
  header_.flags = compression_.waitAndClean ? kFlagWaitAndClean : 0;
  header_.unpackedSize = t_.unpacked;
  header_.entryCount = uint32_t(t_.items.size());
  header_.appName = job.settings.appName;
  header_.commandLine = job.settings.cmd;
  PlanDirectory(t_, &header_, &directory_);
  const uint64_t room = format2::EncodeHeader(header_).size() + directory_.size();
  if (!out.WritesAt()) return OutcomeOf(BuildMessage::kCannotOpenOutput, archive);
  Status s = out.Write(job.image.data, job.image.size);
  if (s) s = out.Position(&headerOffset_);
  if (s && headerOffset_ != job.image.size) s = Status::Of(StatusKind::kShort);
  const std::vector<uint8_t> zeros(size_t(room), 0);
  if (s) s = out.Write(zeros.data(), uint32_t(zeros.size()));
  if (!s) return OutcomeOf(BuildMessage::kWriteFailed, archive, s);
  dataOffset_ = headerOffset_ + room;
  return OutcomeOf(BuildMessage::kCompleted);
}

// The files as one LZMA2 stream after the room (x86 program code through the branch filter),
// its method, size and CRC into the header, the table of the filtered ranges kept for the
// tail. A
// stream that reaches the files' size stops (it does not pay) and leaves the files stored; it
// may stop while a file is still being read, so the stored pass is told which items' CRCs were
// taken.
BuildOutcome Format2Writer::WriteData(const BuildJob& job, OutputFile& out) {
  if (t_.unpacked == 0) return PackStored(job, out, 0);
  const std::string& archive = job.settings.archive;
  PackedSink packed{&out, t_.unpacked, 0, 0, false, Status()};
  Lzma2Options options = Lzma2OptionsFor(compression_.level, t_.unpacked);
  options.blocksSideBySide =
      Lzma2BlocksSideBySide(options, t_.unpacked, compression_.threads, compression_.memoryLimit);
  options.run = RunOnPool;
  std::unique_ptr<Lzma2Encoder> encoder = MakeLzma2Encoder(options, WritePacked, &packed);
  if (!encoder) return OutcomeOf(BuildMessage::kWriteFailed, archive);
  std::vector<uint64_t> sizes;
  for (const Item& item : t_.items) {
    if (item.kind == EntryKind::kFile) sizes.push_back(item.size);
  }
  X86Stage stage(encoder.get(), std::move(sizes));
  EncoderInput input(stage);
  FilesRead read = ReadItems(job, t_.items, 0, input, buffer_);
  if (read.message == BuildMessage::kCompleted && !encoder->Finish()) {
    read.message = BuildMessage::kWriteFailed;
  }
  if (read.message == BuildMessage::kWriteFailed) {
    if (encoder->OutOfMemory()) return OutcomeOf(BuildMessage::kOutOfMemory);
    if (packed.doesNotPay) return PackStored(job, out, read.item);
    return OutcomeOf(read.message, archive, packed.writeFailed);
  }
  if (read.message != BuildMessage::kCompleted) {
    return OutcomeOf(read.message, t_.items[read.item].diskName, read.status);
  }
  header_.method = kMethodLzma2;
  x86Table_ = stage.Table();
  if (!x86Table_.empty()) header_.flags |= kFlagX86Ranges;
  header_.dictionaryProperty = options.dictionaryProperty;
  header_.packedSize = packed.written;
  header_.dataCrc = packed.crc;
  return OutcomeOf(BuildMessage::kCompleted);
}

// The files stored from the data's offset, over what was written of a stream that did not pay
// (never more than the files' bytes, so the archive ends where the stored data does). The
// CRCs of the items before `readBefore` must come out again.
BuildOutcome Format2Writer::PackStored(const BuildJob& job, OutputFile& out, size_t readBefore) {
  StoredSink sink(out, dataOffset_);
  const FilesRead read = ReadItems(job, t_.items, readBefore, sink, buffer_);
  if (read.message == BuildMessage::kWriteFailed) {
    return OutcomeOf(read.message, job.settings.archive, read.status);
  }
  if (read.message != BuildMessage::kCompleted) {
    return OutcomeOf(read.message, t_.items[read.item].diskName, read.status);
  }
  header_.method = kMethodStored;
  header_.flags &= ~kFlagX86Ranges;
  x86Table_.clear();
  header_.dictionaryProperty = 0;
  header_.packedSize = t_.unpacked;
  header_.dataCrc = sink.crc;
  return OutcomeOf(BuildMessage::kCompleted);
}

}  // namespace

std::unique_ptr<LayoutWriter> MakeFormat2Writer(const Compression& compression) {
  return std::unique_ptr<LayoutWriter>(new Format2Writer(compression));
}

}  // namespace qrv
