// The archive build: list the source folder, then write image, header, directory, every file's
// bytes and the trailer in one forward pass. The archive goes to a temporary file that replaces
// the output path only when every write and the close succeeded, so a failed build leaves the
// old output file as it was and no partial archive behind.
#include "pack/build.h"

#include <algorithm>
#include <vector>

#include "pack/platform/platform.h"
#include "pack/platform/pool.h"
#include "container/layout.h"
#include "container/names.h"
#include "container/reader.h"
#include "container/writer.h"

namespace qrv {

namespace {

// Files of this size and more on average are copied one after the other, also with copiers.
constexpr uint64_t kCopiersBelow = 1u << 20;

// Where one file's bytes go: the write position of `out`, or (where `at` is given) *at, which
// moves on.
struct Destination {
  OutputFile& out;
  uint64_t* at;
  Status Put(const void* data, uint32_t n) {
    if (!at) return out.Write(data, n);
    const Status s = out.WriteAt(*at, data, n);
    if (s) *at += n;
    return s;
  }
};

// The pieces of a file from where the kernel stopped: (size - 1) / 65536 whole pieces, then a
// rest of 1 to 65536 bytes (an empty file gives one read and one write of zero bytes). The
// last question asks for one byte more than listed: a file that gives it has grown since it
// was listed, and that byte never reaches a finished archive. `buffer` gets kPieceSize + 1
// bytes the first time it is needed.
BuildMessage CopyInPieces(InputFile& in, uint32_t size, Destination to,
                          std::vector<uint8_t>& buffer, ProgressTally& tally, bool reports,
                          Status* status) {
  if (buffer.empty()) buffer.resize(kPieceSize + 1);
  for (;;) {
    const bool last = size <= kPieceSize;
    const uint32_t piece = last ? size : kPieceSize;
    uint32_t got = 0;
    *status = last ? in.ReadToEnd(buffer.data(), piece, &got) : in.Read(buffer.data(), piece, &got);
    if (!*status || got != piece) return BuildMessage::kFileChanged;
    *status = to.Put(buffer.data(), piece);
    if (!*status) return BuildMessage::kWriteFailed;
    tally.Add(piece, reports);
    if (last) return BuildMessage::kCompleted;
    size -= piece;
  }
}

// Appends exactly `size` bytes of the named file: inside the kernel where the platform copies
// there, else (and from wherever the kernel stopped) in pieces. A file that cannot be opened,
// or whose length is no longer `size`, stops the build.
BuildMessage CopyFileInto(BuildPlatform& platform, const std::string& diskName, uint32_t size,
                          Destination to, std::vector<uint8_t>& buffer, ProgressTally& tally,
                          bool reports, Status* status) {
  std::unique_ptr<InputFile> in;
  *status = platform.OpenInput(diskName, &in);
  if (!*status) return BuildMessage::kCannotReadFile;
  uint32_t across = 0;
  const KernelCopy k = platform.CopyToEndInKernel(*in, to.out, size, to.at, &across);
  if (k == KernelCopy::kCopied) {
    if (across != size) return BuildMessage::kFileChanged;
    tally.Add(size, reports);
    return BuildMessage::kCompleted;
  }
  if (across > 0) tally.Add(across, reports);
  return CopyInPieces(*in, size - across, to, buffer, tally, reports, status);
}

// The file a failed copy is reported with: the archive for a write, else the input.
const std::string& FailedFile(BuildMessage m, const std::string& archive, const ListedFile& f) {
  return m == BuildMessage::kWriteFailed ? archive : f.diskName;
}

bool ReadAtInput(void* input, uint64_t offset, void* buffer, uint32_t n) {
  return bool(static_cast<InputFile*>(input)->ReadAt(offset, buffer, n));
}

// Whether the file is an archive as far as its trailer, header and directory's place tell: a
// file that is not may be one of the user's own, and the build replaces nothing but an archive.
bool LooksLikeArchive(BuildPlatform& platform, const ListedFile& f) {
  std::unique_ptr<InputFile> in;
  ArchiveLayout layout;
  return platform.OpenInput(f.diskName, &in) &&
         LocateArchive(f.size, ReadAtInput, in.get(), &layout) == ReadError::kNone;
}

BuildOutcome FindTwinNames(const std::vector<const ListedFile*>& packed, uint32_t codePage);

// What the listing gives the rest of the build.
struct Listing {
  std::vector<ListedFile> files;
  std::vector<const ListedFile*> packed;  // each entry's file: its name and listed size
  DirectoryBuilder directory;
  uint64_t dataSize = 0;
};

// The plain files of the source folder, in the file system's order, checked one by one:
// the outcome of the first that cannot be packed, or completed.
BuildOutcome ListSourceFolder(const Settings& settings, const ExtractorImage& image,
                              BuildPlatform& platform, ProgressObserver* observer, Listing* l) {
  const std::string& archive = settings.archive;
  // The output file, if it already exists in the source folder, is not packed into itself.
  const FileIdentity output = archive.empty() ? FileIdentity() : platform.Identify(archive);
  if (Status s = platform.ListFolder(&l->files); !s) {
    return OutcomeOf(BuildMessage::kCannotEnterFolder, settings.folder, s);
  }
  for (const ListedFile& f : l->files) {
    if (f.kind != ItemKind::kPlainFile) {
      if (observer) observer->Skipped(f.diskName, f.kind);
      continue;
    }
    if (output.exists && f.size == output.size && platform.Identify(f.diskName).SameFileAs(output)) {
      // An earlier archive is left out and replaced; any other file of the folder stays.
      if (!LooksLikeArchive(platform, f)) return OutcomeOf(BuildMessage::kOutputNotArchive, archive);
      continue;
    }
    if (!f.encodable) return OutcomeOf(BuildMessage::kNameNotEncodable, f.diskName);
    // A name that every extractor refuses (CON, a:b, x.) would make an archive that cannot be
    // unpacked; such names exist only on hosts whose file system allows them.
    if (!IsSafeEntryName(f.archiveName.data(), uint32_t(f.archiveName.size()), platform.CodePage())) {
      return OutcomeOf(BuildMessage::kUnsafeName, f.diskName);
    }
    if (f.size > kMaxEntrySize) return OutcomeOf(BuildMessage::kFileTooLarge, f.diskName);
    l->directory.Add(FormatEntryText(uint32_t(f.size), f.archiveName));
    l->packed.push_back(&f);
    l->dataSize += f.size;
    const uint64_t total = uint64_t(image.size) + kHeaderSize + l->directory.directoryLength() +
                           l->dataSize + kTrailerSize;
    if (total > kMaxArchiveSize) return OutcomeOf(BuildMessage::kArchiveTooLarge, f.diskName);
  }
  if (l->directory.runningLength() == 0) return OutcomeOf(BuildMessage::kNoFiles);
  return FindTwinNames(l->packed, platform.CodePage());
}

// Two names that Windows takes for one would unpack into one file, the last copy winning:
// in order of their folded names, such twins stand side by side, in the listing's order.
BuildOutcome FindTwinNames(const std::vector<const ListedFile*>& packed, uint32_t codePage) {
  std::vector<const ListedFile*> byName = packed;
  auto order = [codePage](const ListedFile* a, const ListedFile* b) {
    return CompareFoldedNames(a->archiveName.data(), uint32_t(a->archiveName.size()),
                              b->archiveName.data(), uint32_t(b->archiveName.size()), codePage) < 0;
  };
  std::stable_sort(byName.begin(), byName.end(), order);
  for (size_t i = 1; i < byName.size(); ++i) {
    if (!order(byName[i - 1], byName[i])) {
      BuildOutcome o = OutcomeOf(BuildMessage::kDuplicateName, byName[i - 1]->diskName);
      o.otherFile = byName[i]->diskName;
      return o;
    }
  }
  return OutcomeOf(BuildMessage::kCompleted);
}

// The image, header and directory at the front of the output; *dataOffset where the files'
// bytes begin.
Status WriteHead(const Settings& settings, const ExtractorImage& image, const Listing& l,
                 OutputFile& out, uint64_t* headerOffset) {
  uint8_t header[kHeaderSize];
  EncodeHeader(settings.appName, settings.cmd, l.directory.entryCount(),
               uint32_t(l.directory.directoryLength()), header);
  const std::vector<uint8_t> directory = l.directory.Block();
  if (Status s = out.Write(image.data, image.size); !s) return s;
  if (Status s = out.Position(headerOffset); !s) return s;
  if (*headerOffset != image.size) return Status::Of(StatusKind::kShort);
  if (Status s = out.Write(header, kHeaderSize); !s) return s;
  return out.Write(directory.data(), uint32_t(directory.size()));
}

// Every file one after the other at the write position, with one buffer for all.
BuildOutcome CopyOneByOne(BuildPlatform& platform, const Listing& l, const std::string& archive,
                          OutputFile& out, ProgressTally& tally) {
  std::vector<uint8_t> buffer;
  for (const ListedFile* f : l.packed) {
    Status status;
    const BuildMessage m = CopyFileInto(platform, f->diskName, uint32_t(f->size), {out, nullptr},
                                        buffer, tally, true, &status);
    if (m != BuildMessage::kCompleted) return OutcomeOf(m, FailedFile(m, archive, *f), status);
  }
  return OutcomeOf(BuildMessage::kCompleted);
}

// The files by `copiers` workers of the pool at once, each to its own offset from `start`;
// *end is where the trailer goes. Many files gain from it (each open and close overlaps the
// others' copies).
BuildOutcome CopySideBySide(BuildPlatform& platform, const Listing& l, const std::string& archive,
                            OutputFile& out, ProgressTally& tally, unsigned copiers,
                            uint64_t start, uint64_t* end) {
  std::vector<uint64_t> offsets;
  *end = start;
  for (const ListedFile* f : l.packed) {
    offsets.push_back(*end);
    *end += f->size;
  }
  std::vector<std::vector<uint8_t>> buffers(copiers);  // made only where the kernel does not copy
  const PoolFailure failure = RunItems(
      copiers, l.packed.size(),
      [&](const WorkerPool& pool, unsigned worker, size_t i, Status* status) {
        const ListedFile& f = *l.packed[i];
        uint64_t at = offsets[i];
        return int(CopyFileInto(platform, f.diskName, uint32_t(f.size), {out, &at},
                                buffers[worker], tally, worker == pool.callingWorker(), status));
      });
  if (failure.failed()) {
    const BuildMessage m = BuildMessage(failure.fault);
    return OutcomeOf(m, FailedFile(m, archive, *l.packed[failure.item]), failure.status);
  }
  tally.Finish();
  return OutcomeOf(BuildMessage::kCompleted);
}

}  // namespace

BuildOutcome BuildArchive(const Settings& settings, const ExtractorImage& image,
                          BuildPlatform& platform, ProgressObserver* observer, unsigned copiers) {
  const std::string& folder = settings.folder;
  const std::string& archive = settings.archive;
  // A folder that cannot be opened stops the build: packing whatever folder happens to be
  // current would be wrong.
  if (folder.empty()) return OutcomeOf(BuildMessage::kCannotEnterFolder, folder);
  if (Status s = platform.OpenFolder(folder); !s) {
    return OutcomeOf(BuildMessage::kCannotEnterFolder, folder, s);
  }
  Listing l;
  BuildOutcome listed = ListSourceFolder(settings, image, platform, observer, &l);
  if (!listed.ok()) return listed;
  if (observer) observer->Listed(l.directory.entryCount(), l.dataSize);

  std::unique_ptr<OutputFile> out;
  if (archive.empty()) return OutcomeOf(BuildMessage::kCannotOpenOutput, archive);
  if (Status s = platform.CreateOutput(archive, &out); !s) {
    return OutcomeOf(BuildMessage::kCannotOpenOutput, archive, s);
  }
  const uint64_t dataStart = uint64_t(image.size) + kHeaderSize + l.directory.directoryLength();
  // The whole archive's room at once, in place of a little more with every piece.
  out->Reserve(dataStart + l.dataSize + kTrailerSize);
  uint64_t headerOffset = 0;
  if (Status s = WriteHead(settings, image, l, *out, &headerOffset); !s) {
    return OutcomeOf(BuildMessage::kWriteFailed, archive, s);
  }

  ProgressTally tally(observer);
  // Large files do not gain from copiers: one copy into one file is already as fast as the disk.
  const size_t n = l.packed.size();
  const bool side = copiers > 1 && out->WritesAt() && n > 1 && l.dataSize / n < kCopiersBelow;
  uint64_t end = 0;  // where the trailer goes, when the files were copied to their offsets
  const BuildOutcome copied = side ? CopySideBySide(platform, l, archive, *out, tally, copiers,
                                                    dataStart, &end)
                                   : CopyOneByOne(platform, l, archive, *out, tally);
  if (!copied.ok()) return copied;

  uint8_t trailer[kTrailerSize];
  EncodeTrailer(uint32_t(headerOffset), trailer);
  Status s = side ? out->WriteAt(end, trailer, kTrailerSize) : out->Write(trailer, kTrailerSize);
  if (s) s = out->Commit();
  if (!s) return OutcomeOf(BuildMessage::kWriteFailed, archive, s);
  return OutcomeOf(BuildMessage::kCompleted);
}

}  // namespace qrv
