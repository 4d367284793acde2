// The compressed build: list the tree (folders before what they hold), check the directory as
// an extractor would, then write the image, room for header and directory, the data (one solid
// LZMA2 stream, or the files stored where that is no larger), header and directory into their
// room, and the trailer. The archive goes to a fresh file that replaces the output path only
// when all of it is written.
#include "pack/build2.h"

#include <algorithm>
#include <vector>

#include "pack/platform/reason.h"
#include "container/crc32.h"
#include "container/format2.h"
#include "container/format2_writer.h"

namespace qrv {

namespace {

BuildOutcome Failure(BuildMessage message, const std::string& file = std::string()) {
  BuildOutcome o;
  o.message = message;
  o.file = file;
  o.reason = LastFailureReason();
  return o;
}

struct Item {
  std::string diskName;  // relative to the source folder; also the path in the archive
  uint8_t kind;
  uint64_t size;
  uint32_t crc;
  uint32_t at;           // where its entry starts in the directory
};

struct Walk {
  BuildPlatform& platform;
  BuildObserver* observer;
  FileIdentity output;
  std::vector<Item> items;
};

// The entries of `folder` and, right after each folder, what it holds: every entry's folder is
// listed before it, as the extractor requires.
bool WalkFolder(Walk& w, const std::string& folder, BuildOutcome* failed) {
  std::vector<ListedFile> files;
  if (!w.platform.ListFolderAt(folder, &files)) {
    *failed = Failure(BuildMessage::kCannotEnterFolder, folder.empty() ? "." : folder);
    return false;
  }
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
      *failed = Failure(BuildMessage::kPathTooLong, f.diskName);
      return false;
    }
    w.items.push_back(Item{f.diskName, isFolder ? kKindFolder : kKindFile, isFolder ? 0 : f.size, 0, 0});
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
// consume(context, data, n); each file's CRC-32 into its item (or, with `check`, compared
// with it: a file that reads differently the second time has changed).
typedef bool (*ConsumeFn)(void* context, const uint8_t* data, uint32_t n);
BuildMessage ReadFiles(BuildPlatform& platform, std::vector<Item>& items, bool check,
                       ConsumeFn consume, void* context, BuildObserver* observer, size_t* failedItem,
                       std::vector<uint8_t>& buffer) {
  buffer.resize(kReadPiece + 1);
  uint64_t total = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.kind != kKindFile) continue;
    *failedItem = i;
    std::unique_ptr<InputFile> in = platform.OpenInput(item.diskName);
    if (!in) return BuildMessage::kCannotReadFile;
    uint32_t crc = 0;
    for (uint64_t left = item.size;;) {
      const bool last = left <= kReadPiece;
      const uint32_t piece = last ? uint32_t(left) : kReadPiece;
      // The last question asks for one byte more: a file that gives it has grown.
      const uint32_t got = last ? in->ReadToEnd(buffer.data(), piece) : in->Read(buffer.data(), piece);
      if (got != piece) return BuildMessage::kFileChanged;
      crc = Crc32Update(crc, buffer.data(), piece);
      if (piece > 0 && !consume(context, buffer.data(), piece)) return BuildMessage::kWriteFailed;
      total += piece;
      if (observer) observer->Copied(total);
      if (last) break;
      left -= piece;
    }
    if (check && crc != item.crc) return BuildMessage::kFileChanged;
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
  bool writeFailed = false;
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
    if (!s.out->Write(data, piece)) {
      s.writeFailed = true;
      return false;
    }
    data += piece;
    n -= piece;
  }
  return true;
}

bool EncodeInput(void* context, const uint8_t* data, uint32_t n) {
  return static_cast<Lzma2Encoder*>(context)->Write(data, n);
}

// The files stored, written at their offsets from the data region's start.
struct StoredSink {
  OutputFile* out;
  uint64_t at;
  uint32_t crc = 0;
};

bool WriteStored(void* context, const uint8_t* data, uint32_t n) {
  StoredSink& s = *static_cast<StoredSink*>(context);
  s.crc = Crc32Update(s.crc, data, n);
  if (!s.out->WriteAt(s.at, data, n)) return false;
  s.at += n;
  return true;
}

bool WriteAllAt(OutputFile& out, uint64_t at, const std::vector<uint8_t>& bytes) {
  return bytes.empty() || out.WriteAt(at, bytes.data(), uint32_t(bytes.size()));
}

}  // namespace

BuildOutcome BuildArchive2(const Settings& settings, const ExtractorImage& image,
                           BuildPlatform& platform, const Compression& compression,
                           BuildObserver* observer) {
  ClearFailure();
  const std::string& archive = settings.archive;
  if (settings.folder.empty() || !platform.EnterFolder(settings.folder)) {
    return Failure(BuildMessage::kCannotEnterFolder, settings.folder);
  }

  // The tree, and its directory with every file's CRC still 0, checked as the extractor will.
  Walk walk{platform, observer, archive.empty() ? FileIdentity() : platform.Identify(archive), {}};
  BuildOutcome failed;
  if (!WalkFolder(walk, "", &failed)) return failed;
  std::vector<Item>& items = walk.items;
  // Every folder first, in the walk's order (each after its own folder), then the files by
  // kind: by extension, then name, then path. Like files side by side compress better in
  // one stream (on the text payload of bench/compress.sh 2 % smaller than the file system's
  // order).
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
  uint64_t unpacked = 0;
  uint32_t files = 0;
  std::vector<uint8_t> directory;
  for (Item& item : items) {
    item.at = uint32_t(directory.size());
    AppendEntry2(&directory, item.kind, item.diskName, item.size, 0);
    if (item.kind == kKindFile) ++files;
    unpacked += item.size;
    if (directory.size() > kMaxDirectory2Length) {
      return Failure(BuildMessage::kArchiveTooLarge, item.diskName);
    }
  }
  if (files == 0) return Failure(BuildMessage::kNoFiles);
  {
    Layout2 check = Layout2();
    check.entryCount = uint32_t(items.size());
    check.directoryLength = uint32_t(directory.size());
    check.unpackedSize = unpacked;
    std::vector<uint8_t> scratch;
    const Format2Error e = CheckEntries2(&check, directory.data(), AllocateInVector, &scratch);
    if (e != Format2Error::kNone) {
      const Item& item = items[check.failedEntry < items.size() ? check.failedEntry : 0];
      return Failure(MessageOf(e, item), item.diskName);
    }
  }
  if (observer) observer->Listed(files, unpacked);

  Header2 header;
  header.flags = compression.waitAndClean ? kFlagWaitAndClean : 0;
  header.unpackedSize = unpacked;
  header.entryCount = uint32_t(items.size());
  header.directoryLength = uint32_t(directory.size());
  header.appName = settings.appName;
  header.commandLine = settings.cmd;
  const uint64_t headerLength = EncodeHeader2(header).size();

  std::unique_ptr<OutputFile> out = archive.empty() ? nullptr : platform.CreateOutput(archive);
  if (!out || !out->WritesAt()) return Failure(BuildMessage::kCannotOpenOutput, archive);
  if (!out->Write(image.data, image.size)) return Failure(BuildMessage::kWriteFailed, archive);
  const uint64_t headerOffset = out->Position();
  if (headerOffset != image.size) return Failure(BuildMessage::kWriteFailed, archive);
  // Room for header and directory, filled in when the data's CRC and the files' are known.
  const std::vector<uint8_t> room(size_t(headerLength) + directory.size(), 0);
  if (!out->Write(room.data(), uint32_t(room.size()))) return Failure(BuildMessage::kWriteFailed, archive);
  const uint64_t dataOffset = headerOffset + room.size();

  std::vector<uint8_t> buffer;
  size_t failedItem = 0;
  PackedSink packed{out.get(), unpacked};
  bool stored = unpacked == 0;
  if (!stored) {
    Lzma2Options options = Lzma2OptionsFor(compression.level, unpacked, compression.threads);
    options.run = compression.run;
    std::unique_ptr<Lzma2Encoder> encoder = MakeLzma2Encoder(options, WritePacked, &packed);
    if (!encoder) return Failure(BuildMessage::kWriteFailed, archive);
    BuildMessage m = ReadFiles(platform, items, false, EncodeInput, encoder.get(), observer,
                               &failedItem, buffer);
    if (m == BuildMessage::kCompleted && !encoder->Finish()) m = BuildMessage::kWriteFailed;
    if (m == BuildMessage::kWriteFailed && packed.doesNotPay) {
      stored = true;
    } else if (m != BuildMessage::kCompleted) {
      return Failure(m, m == BuildMessage::kWriteFailed ? archive : items[failedItem].diskName);
    }
    header.method = kMethodLzma2;
    header.dictionaryProperty = options.dictionaryProperty;
    header.packedSize = packed.written;
    header.dataCrc = packed.crc;
  }
  if (stored) {
    // Compression did not pay: the files again, stored, over what was written of the stream
    // (never more than the files' bytes, so the archive ends where the stored data does). The
    // first pass's CRCs must come out again.
    const bool check = unpacked > 0;
    StoredSink sink{out.get(), dataOffset};
    const BuildMessage m =
        ReadFiles(platform, items, check, WriteStored, &sink, observer, &failedItem, buffer);
    if (m != BuildMessage::kCompleted) {
      return Failure(m, m == BuildMessage::kWriteFailed ? archive : items[failedItem].diskName);
    }
    header.method = kMethodStored;
    header.dictionaryProperty = 0;
    header.packedSize = unpacked;
    header.dataCrc = sink.crc;
  }

  for (const Item& item : items) WriteLe32(directory.data() + item.at + kEntryCrcOffset, item.crc);
  const std::vector<uint8_t> headerBytes = EncodeHeader2(header);
  const uint32_t metaCrc = Crc32Update(Crc32Update(0, headerBytes.data(), headerBytes.size()),
                                       directory.data(), directory.size());
  uint8_t trailer[kTrailer2Size];
  EncodeTrailer2(headerOffset, metaCrc, trailer);
  if (!WriteAllAt(*out, headerOffset, headerBytes) ||
      !WriteAllAt(*out, headerOffset + headerBytes.size(), directory) ||
      !out->WriteAt(dataOffset + header.packedSize, trailer, kTrailer2Size) || !out->Commit()) {
    return Failure(BuildMessage::kWriteFailed, archive);
  }
  BuildOutcome done;
  return done;
}

}  // namespace qrv
