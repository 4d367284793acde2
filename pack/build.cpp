// The archive build: list the source folder, then write image, header, directory, every file's
// bytes and the trailer in one forward pass. The archive goes to a temporary file that replaces
// the output path only when every write and the close succeeded, so a failed build leaves the
// old output file as it was and no partial archive behind.
#include "pack/build.h"

#include <vector>

#include "pack/platform/platform.h"
#include "pack/platform/reason.h"
#include "container/layout.h"
#include "container/names.h"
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

// Appends exactly `size` bytes of the named file: inside the kernel where the platform copies
// there, else (and from wherever the kernel stopped) (size - 1) / 65536 whole pieces, then a
// rest of 1 to 65536 bytes (an empty file gives one read and one write of zero bytes). The
// last question asks for one byte more than listed: a file that gives it has grown since it
// was listed, and that byte never reaches a finished archive. A file that cannot be opened, or
// whose length is no longer `size`, stops the build. `buffer` holds kPieceSize + 1 bytes.
BuildMessage CopyFileInto(BuildPlatform& platform, const std::string& diskName, uint32_t size,
                          OutputFile& out, uint8_t* buffer, uint64_t* copied,
                          BuildObserver* observer) {
  std::unique_ptr<InputFile> in = platform.OpenInput(diskName);
  if (!in) return BuildMessage::kCannotReadFile;
  uint64_t now = 0;
  if (!in->CurrentSize(&now)) return BuildMessage::kCannotReadFile;
  if (now != size) return BuildMessage::kFileChanged;
  uint32_t across = 0;
  const KernelCopy k = platform.CopyToEndInKernel(*in, out, size, &across);
  if (k == KernelCopy::kCopied) {
    if (across != size) return BuildMessage::kFileChanged;
    *copied += size;
    if (observer) observer->Copied(*copied);
    return BuildMessage::kCompleted;
  }
  if (across > 0) {
    *copied += across;
    if (observer) observer->Copied(*copied);
  }
  size -= across;
  for (;;) {
    const bool last = size <= kPieceSize;
    const uint32_t piece = last ? size : kPieceSize;
    const uint32_t got = last ? in->ReadToEnd(buffer, piece) : in->Read(buffer, piece);
    if (got != piece) return BuildMessage::kFileChanged;
    if (!out.Write(buffer, piece)) return BuildMessage::kWriteFailed;
    *copied += piece;
    if (observer) observer->Copied(*copied);
    if (last) break;
    size -= piece;
  }
  return BuildMessage::kCompleted;
}

}  // namespace

BuildOutcome BuildArchive(const Settings& settings, const ExtractorImage& image,
                          BuildPlatform& platform, BuildObserver* observer) {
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

  std::vector<uint8_t> buffer(kPieceSize + 1);  // one copy buffer for every piece of every file
  uint64_t copied = 0;
  for (const ListedFile* f : packed) {
    const BuildMessage m = CopyFileInto(platform, f->diskName, uint32_t(f->size), *out,
                                        buffer.data(), &copied, observer);
    if (m != BuildMessage::kCompleted) {
      return Outcome(m, m == BuildMessage::kWriteFailed ? archive : f->diskName);
    }
  }

  uint8_t trailer[kTrailerSize];
  EncodeTrailer(uint32_t(headerOffset), trailer);
  if (!out->Write(trailer, kTrailerSize) || !out->Commit()) {
    return Outcome(BuildMessage::kWriteFailed, archive);
  }
  return Outcome(BuildMessage::kCompleted);
}

}  // namespace qrv
