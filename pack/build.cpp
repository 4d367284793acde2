// The archive build: list the source folder, then write image, header, directory, every file's
// bytes and the trailer in one forward pass. The archive goes to a temporary file that replaces
// the output path only when every write and the close succeeded, so a failed build leaves the
// old output file as it was and no partial archive behind.
#include "pack/build.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "pack/platform/platform.h"
#include "pack/platform/reason.h"
#include "container/layout.h"
#include "container/names.h"
#include "container/reader.h"
#include "container/writer.h"

namespace qrv {

namespace {

// A failure carries the system's reason recorded by the platform call that failed, if any.
BuildOutcome Outcome(BuildMessage message, const std::string& file = std::string()) {
  BuildOutcome o;
  o.message = message;
  o.file = file;
  if (message != BuildMessage::kCompleted) o.reason = LastFailureReason();
  return o;
}

// Files of this size and more on average are copied one after the other, also with copiers.
constexpr uint64_t kCopiersBelow = 1u << 20;

// The bytes copied so far, told to the observer by the copier that reports (the only one when
// the files go one after the other; the one on the calling thread when several copy at once).
struct Tally {
  BuildObserver* observer = nullptr;
  std::atomic<uint64_t> copied{0};
  void Add(uint64_t n, bool reports) {
    const uint64_t now = copied += n;
    if (reports && observer) observer->Copied(now);
  }
};

// Appends exactly `size` bytes of the named file, at the write position of `out` or, where
// `at` is given, at *at (which moves on): inside the kernel where the platform copies there,
// else (and from wherever the kernel stopped) (size - 1) / 65536 whole pieces, then a rest of
// 1 to 65536 bytes (an empty file gives one read and one write of zero bytes). The last
// question asks for one byte more than listed: a file that gives it has grown since it was
// listed, and that byte never reaches a finished archive. A file that cannot be opened, or
// whose length is no longer `size`, stops the build. `buffer` gets kPieceSize + 1 bytes the
// first time the piece loop needs them.
BuildMessage CopyFileInto(BuildPlatform& platform, const std::string& diskName, uint32_t size,
                          OutputFile& out, uint64_t* at, std::vector<uint8_t>& buffer,
                          Tally& tally, bool reports) {
  std::unique_ptr<InputFile> in = platform.OpenInput(diskName);
  if (!in) return BuildMessage::kCannotReadFile;
  uint32_t across = 0;
  const KernelCopy k = platform.CopyToEndInKernel(*in, out, size, at, &across);
  if (k == KernelCopy::kCopied) {
    if (across != size) return BuildMessage::kFileChanged;
    tally.Add(size, reports);
    return BuildMessage::kCompleted;
  }
  if (across > 0) tally.Add(across, reports);
  size -= across;
  if (buffer.empty()) buffer.resize(kPieceSize + 1);
  for (;;) {
    const bool last = size <= kPieceSize;
    const uint32_t piece = last ? size : kPieceSize;
    const uint32_t got = last ? in->ReadToEnd(buffer.data(), piece) : in->Read(buffer.data(), piece);
    if (got != piece) return BuildMessage::kFileChanged;
    if (at ? !out.WriteAt(*at, buffer.data(), piece) : !out.Write(buffer.data(), piece)) {
      return BuildMessage::kWriteFailed;
    }
    if (at) *at += piece;
    tally.Add(piece, reports);
    if (last) break;
    size -= piece;
  }
  return BuildMessage::kCompleted;
}

// The files' bytes copied by several copiers at once, each file to its own offset.
struct Copying {
  BuildPlatform* platform;
  OutputFile* out;
  const std::vector<const ListedFile*>* packed;
  std::vector<uint64_t> offsets;  // each file's place in the archive
  Tally* tally;
  unsigned reporter;  // the copier on the calling thread

  std::atomic<size_t> next{0};     // the first file no copier has taken
  std::atomic<bool> stop{false};   // a copier failed
  std::atomic<unsigned> failures{0};
  struct Failure {
    unsigned order = ~0u;  // 0 for the first failure of all
    BuildMessage message = BuildMessage::kCompleted;
    size_t file = 0;
    std::string reason;
  };
  std::vector<Failure> failed;  // one per copier, written by that copier only
};

void Copier(void* context, unsigned index) {
  Copying& c = *static_cast<Copying*>(context);
  std::vector<uint8_t> buffer;  // made only where the kernel does not copy
  while (!c.stop) {
    const size_t i = c.next++;
    if (i >= c.packed->size()) return;
    const ListedFile& f = *(*c.packed)[i];
    uint64_t at = c.offsets[i];
    ClearFailure();
    const BuildMessage m = CopyFileInto(*c.platform, f.diskName, uint32_t(f.size), *c.out, &at,
                                        buffer, *c.tally, index == c.reporter);
    if (m != BuildMessage::kCompleted) {
      Copying::Failure& mine = c.failed[index];
      mine.order = c.failures++;
      mine.message = m;
      mine.file = i;
      mine.reason = LastFailureReason();
      c.stop = true;
      return;
    }
  }
}

bool ReadAtInput(void* input, uint64_t offset, void* buffer, uint32_t n) {
  return static_cast<InputFile*>(input)->ReadAt(offset, buffer, n);
}

// Whether the file is an archive as far as its trailer, header and directory's place tell: a
// file that is not may be one of the user's own, and the build replaces nothing but an archive.
bool LooksLikeArchive(BuildPlatform& platform, const ListedFile& f) {
  std::unique_ptr<InputFile> in = platform.OpenInput(f.diskName);
  ArchiveLayout layout;
  return in && LocateArchive(f.size, ReadAtInput, in.get(), &layout) == ReadError::kNone;
}

}  // namespace

BuildOutcome BuildArchive(const Settings& settings, const ExtractorImage& image,
                          BuildPlatform& platform, BuildObserver* observer,
                          const Copiers& copiers) {
  ClearFailure();
  const std::string& folder = settings.folder;
  const std::string& archive = settings.archive;

  // Working directory. A folder that cannot be entered stops the build: packing whatever
  // folder happens to be current would be wrong.
  if (folder.empty() || !platform.EnterFolder(folder)) {
    return Outcome(BuildMessage::kCannotEnterFolder, folder);
  }

  // The output file, if it already exists in the source folder, is not packed into itself.
  const FileIdentity output = archive.empty() ? FileIdentity() : platform.Identify(archive);

  // Listing, in the file system's order.
  std::vector<ListedFile> files;
  if (!platform.ListFolder(&files)) return Outcome(BuildMessage::kCannotEnterFolder, folder);
  DirectoryBuilder listing;
  std::vector<const ListedFile*> packed;  // each entry's file: its name and listed size
  uint64_t dataSize = 0;
  for (const ListedFile& f : files) {
    if (f.kind != ItemKind::kPlainFile) {
      if (observer) observer->Skipped(f.diskName, f.kind);
      continue;
    }
    if (output.exists && f.size == output.size && platform.Identify(f.diskName).SameFileAs(output)) {
      // An earlier archive is left out and replaced; any other file of the folder stays.
      if (!LooksLikeArchive(platform, f)) return Outcome(BuildMessage::kOutputNotArchive, archive);
      continue;
    }
    if (!f.encodable) return Outcome(BuildMessage::kNameNotEncodable, f.diskName);
    // A name that every extractor refuses (CON, a:b, x.) would make an archive that cannot be
    // unpacked; such names exist only on hosts whose file system allows them.
    if (!IsSafeEntryName(f.archiveName.data(), uint32_t(f.archiveName.size()), platform.CodePage())) {
      return Outcome(BuildMessage::kUnsafeName, f.diskName);
    }
    if (f.size > kMaxEntrySize) return Outcome(BuildMessage::kFileTooLarge, f.diskName);
    listing.Add(FormatEntryText(uint32_t(f.size), f.archiveName));
    packed.push_back(&f);
    dataSize += f.size;
    const uint64_t total =
        uint64_t(image.size) + kHeaderSize + listing.directoryLength() + dataSize + kTrailerSize;
    if (total > kMaxArchiveSize) return Outcome(BuildMessage::kArchiveTooLarge, f.diskName);
  }
  if (listing.runningLength() == 0) return Outcome(BuildMessage::kNoFiles);
  // Two names that Windows takes for one would unpack into one file, the last copy winning:
  // in order of their folded names, such twins stand side by side, in the listing's order.
  std::vector<const ListedFile*> byName = packed;
  const uint32_t codePage = platform.CodePage();
  auto order = [codePage](const ListedFile* a, const ListedFile* b) {
    return CompareFoldedNames(a->archiveName.data(), uint32_t(a->archiveName.size()),
                              b->archiveName.data(), uint32_t(b->archiveName.size()), codePage) < 0;
  };
  std::stable_sort(byName.begin(), byName.end(), order);
  for (size_t i = 1; i < byName.size(); ++i) {
    if (!order(byName[i - 1], byName[i])) {
      BuildOutcome o = Outcome(BuildMessage::kDuplicateName, byName[i - 1]->diskName);
      o.otherFile = byName[i]->diskName;
      return o;
    }
  }

  // Header and directory, complete before anything is written.
  uint8_t header[kHeaderSize];
  EncodeHeader(settings.appName, settings.cmd, listing.entryCount(),
               uint32_t(listing.directoryLength()), header);
  const std::vector<uint8_t> directory = listing.Block();
  if (observer) observer->Listed(listing.entryCount(), dataSize);

  std::unique_ptr<OutputFile> out = archive.empty() ? nullptr : platform.CreateOutput(archive);
  if (!out) return Outcome(BuildMessage::kCannotOpenOutput, archive);
  // The whole archive's room at once, in place of a little more with every piece.
  out->Reserve(uint64_t(image.size) + kHeaderSize + directory.size() + dataSize + kTrailerSize);

  if (!out->Write(image.data, image.size)) return Outcome(BuildMessage::kWriteFailed, archive);
  const uint64_t headerOffset = out->Position();
  if (headerOffset != image.size) return Outcome(BuildMessage::kWriteFailed, archive);
  if (!out->Write(header, kHeaderSize) ||
      !out->Write(directory.data(), uint32_t(directory.size()))) {
    return Outcome(BuildMessage::kWriteFailed, archive);
  }

  Tally tally;
  tally.observer = observer;
  // Many files gain from copiers side by side (each open and close overlaps the others' copies);
  // large ones do not: one copy into one file is already as fast as the disk.
  const bool side = copiers.run && out->WritesAt() && packed.size() > 1 &&
                    dataSize / packed.size() < kCopiersBelow;
  const unsigned count =
      side ? unsigned(packed.size() < copiers.count ? packed.size() : copiers.count) : 1;
  uint64_t end = 0;  // where the trailer goes, when the files were copied to their offsets
  if (count > 1) {
    Copying c;
    c.platform = &platform;
    c.out = out.get();
    c.packed = &packed;
    c.tally = &tally;
    c.reporter = count - 1;
    c.failed.resize(count);
    end = headerOffset + kHeaderSize + directory.size();
    for (const ListedFile* f : packed) {
      c.offsets.push_back(end);
      end += f->size;
    }
    copiers.run(count, Copier, &c);
    const Copying::Failure* first = nullptr;
    for (const Copying::Failure& f : c.failed) {
      if (f.order != ~0u && (!first || f.order < first->order)) first = &f;
    }
    if (first) {
      RecordFailureReason(first->reason);
      return Outcome(first->message, first->message == BuildMessage::kWriteFailed
                                         ? archive
                                         : packed[first->file]->diskName);
    }
    if (observer) observer->Copied(tally.copied);
  } else {
    std::vector<uint8_t> buffer;  // one copy buffer for every piece of every file
    for (const ListedFile* f : packed) {
      const BuildMessage m =
          CopyFileInto(platform, f->diskName, uint32_t(f->size), *out, nullptr, buffer, tally, true);
      if (m != BuildMessage::kCompleted) {
        return Outcome(m, m == BuildMessage::kWriteFailed ? archive : f->diskName);
      }
    }
  }

  uint8_t trailer[kTrailerSize];
  EncodeTrailer(uint32_t(headerOffset), trailer);
  const bool trailerWritten = count > 1 ? out->WriteAt(end, trailer, kTrailerSize)
                                        : out->Write(trailer, kTrailerSize);
  if (!trailerWritten || !out->Commit()) {
    return Outcome(BuildMessage::kWriteFailed, archive);
  }
  return Outcome(BuildMessage::kCompleted);
}

}  // namespace qrv
