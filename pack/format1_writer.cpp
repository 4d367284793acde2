#include "pack/format1_writer.h"

#include <vector>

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
// moves on; inside the kernel where the platform copies there.
class Destination : public ListedSink {
 public:
  Destination(OutputFile& out, uint64_t* at) : out_(out), at_(at) {
    kernelOut = &out;
    kernelAt = at;
  }
  bool Put(const uint8_t* data, uint32_t n, Status* status) override {
    *status = at_ ? out_.WriteAt(*at_, data, n) : out_.Write(data, n);
    if (*status && at_) *at_ += n;
    return bool(*status);
  }

 private:
  OutputFile& out_;
  uint64_t* at_;
};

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
         format1::Locate(f.size, ReadAtInput, in.get(), &layout) == ArchiveError::kNone;
}

// The listing refused before anything is written wherever the extractor would refuse its
// directory, by the extractor's own check: two names that Windows takes for one would unpack
// into one file, the last copy winning. (The listing has refused every unsafe name already,
// each on its own; the check would name such an entry too.)
BuildOutcome RefuseWhatTheExtractorWould(const DirectoryBuilder& directory, uint64_t dataSize,
                                         const std::vector<const ListedFile*>& packed,
                                         uint32_t codePage) {
  const std::vector<uint8_t> bytes = directory.Block();
  ArchiveLayout checked = ArchiveLayout();
  checked.directoryLength = uint32_t(bytes.size());
  checked.archiveEnd = dataSize + kTrailerSize;  // the data region right behind the directory
  std::vector<uint32_t> scratch(DirectoryScratchSize(checked.directoryLength));
  const ArchiveError e = format1::CheckDirectory(&checked, bytes.data(), codePage, scratch.data());
  if (e == ArchiveError::kNone) return OutcomeOf(BuildMessage::kCompleted);
  const ListedFile& failed = *packed[checked.failedEntry < packed.size() ? checked.failedEntry : 0];
  if (e != ArchiveError::kDuplicateName) return OutcomeOf(BuildMessage::kUnsafeName, failed.diskName);
  return TwinNamesOutcome(packed[checked.twinEntry]->diskName, failed.diskName);
}

class Format1Writer : public LayoutWriter {
 public:
  // appName and cmd within their fields of the header, in bytes of the archive's code page.
  explicit Format1Writer(unsigned copiers)
      : LayoutWriter(HeaderRules{kMaxAppNameLength, kMaxCommandLineLength, false}),
        copiers_(copiers) {}

  BuildOutcome List(const BuildJob& job, uint32_t* files, uint64_t* bytes) override;

  // The image, header and directory at the front of the output, the whole archive's room
  // reserved at once (in place of a little more with every piece).
  BuildOutcome WriteHead(const BuildJob& job, OutputFile& out) override {
    dataStart_ = uint64_t(job.image.size) + kHeaderSize + directory_.directoryLength();
    out.Reserve(dataStart_ + dataSize_ + kTrailerSize);
    uint8_t header[kHeaderSize];
    format1::EncodeHeader(job.settings.appName, job.settings.cmd, directory_.entryCount(),
                 uint32_t(directory_.directoryLength()), header);
    const std::vector<uint8_t> directory = directory_.Block();
    Status s = out.Write(job.image.data, job.image.size);
    if (s) s = out.Position(&headerOffset_);
    if (s && headerOffset_ != job.image.size) s = Status::Of(StatusKind::kShort);
    if (s) s = out.Write(header, kHeaderSize);
    if (s) s = out.Write(directory.data(), uint32_t(directory.size()));
    if (!s) return OutcomeOf(BuildMessage::kWriteFailed, job.settings.archive, s);
    return OutcomeOf(BuildMessage::kCompleted);
  }

  // Large files do not gain from copiers: one copy into one file is already as fast as the
  // disk.
  BuildOutcome WriteData(const BuildJob& job, OutputFile& out) override {
    ProgressTally tally(job.observer);
    const size_t n = packed_.size();
    side_ = copiers_ > 1 && out.WritesAt() && n > 1 && dataSize_ / n < kCopiersBelow;
    return side_ ? CopySideBySide(job, out, tally) : CopyOneByOne(job, out, tally);
  }

  Status WriteTail(OutputFile& out) override {
    uint8_t trailer[kTrailerSize];
    format1::EncodeTrailer(uint32_t(headerOffset_), trailer);
    return side_ ? out.WriteAt(end_, trailer, kTrailerSize) : out.Write(trailer, kTrailerSize);
  }

 private:
  BuildOutcome CopyOneByOne(const BuildJob& job, OutputFile& out, ProgressTally& tally);
  BuildOutcome CopySideBySide(const BuildJob& job, OutputFile& out, ProgressTally& tally);

  const unsigned copiers_;
  std::vector<ListedFile> files_;
  std::vector<const ListedFile*> packed_;  // each entry's file: its name and listed size
  DirectoryBuilder directory_;
  uint64_t dataSize_ = 0;
  uint64_t dataStart_ = 0;
  uint64_t headerOffset_ = 0;
  bool side_ = false;  // the files copied to their offsets, the trailer written at end_
  uint64_t end_ = 0;
};

// The plain files of the source folder, in the file system's order, checked one by one:
// the outcome of the first that cannot be packed, or completed.
BuildOutcome Format1Writer::List(const BuildJob& job, uint32_t* files, uint64_t* bytes) {
  BuildPlatform& platform = job.platform;
  const std::string& archive = job.settings.archive;
  // The output file, if it already exists in the source folder, is not packed into itself.
  const FileIdentity output = archive.empty() ? FileIdentity() : platform.Identify(archive);
  if (Status s = platform.ListFolder(&files_); !s) {
    return OutcomeOf(BuildMessage::kCannotEnterFolder, job.settings.folder, s);
  }
  for (const ListedFile& f : files_) {
    if (f.kind != ItemKind::kPlainFile) {
      if (job.observer) job.observer->Skipped(f.diskName, f.kind);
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
    directory_.Add(FormatEntryText(uint32_t(f.size), f.archiveName));
    packed_.push_back(&f);
    dataSize_ += f.size;
    const uint64_t total = uint64_t(job.image.size) + kHeaderSize + directory_.directoryLength() +
                           dataSize_ + kTrailerSize;
    if (total > kMaxArchiveSize) return OutcomeOf(BuildMessage::kArchiveTooLarge, f.diskName);
  }
  if (directory_.runningLength() == 0) return OutcomeOf(BuildMessage::kNoFiles);
  *files = directory_.entryCount();
  *bytes = dataSize_;
  return RefuseWhatTheExtractorWould(directory_, dataSize_, packed_, platform.CodePage());
}

// Every file one after the other at the write position, with one buffer for all.
BuildOutcome Format1Writer::CopyOneByOne(const BuildJob& job, OutputFile& out,
                                         ProgressTally& tally) {
  ReadBuffer buffer{kPieceSize, {}};
  Destination to(out, nullptr);
  for (const ListedFile* f : packed_) {
    Status status;
    const BuildMessage m =
        ReadListed(job.platform, f->diskName, f->size, to, buffer, tally, true, nullptr, &status);
    if (m != BuildMessage::kCompleted) {
      return OutcomeOf(m, FailedFile(m, job.settings.archive, *f), status);
    }
  }
  return OutcomeOf(BuildMessage::kCompleted);
}

// The files by `copiers` workers of the pool at once, each to its own offset from the data's
// start; end_ is where the trailer goes. Many files gain from it (each open and close overlaps
// the others' copies).
BuildOutcome Format1Writer::CopySideBySide(const BuildJob& job, OutputFile& out,
                                           ProgressTally& tally) {
  std::vector<uint64_t> offsets;
  end_ = dataStart_;
  for (const ListedFile* f : packed_) {
    offsets.push_back(end_);
    end_ += f->size;
  }
  // Buffers made only where the kernel does not copy.
  std::vector<ReadBuffer> buffers(copiers_, ReadBuffer{kPieceSize, {}});
  const FailureOf<BuildMessage> failure = RunItemsOf(
      copiers_, packed_.size(), BuildMessage::kCompleted,
      [&](const WorkerPool& pool, unsigned worker, size_t i, Status* status) {
        const ListedFile& f = *packed_[i];
        uint64_t at = offsets[i];
        Destination to(out, &at);
        return ReadListed(job.platform, f.diskName, f.size, to, buffers[worker], tally,
                          worker == pool.callingWorker(), nullptr, status);
      });
  if (failure.fault != BuildMessage::kCompleted) {
    const BuildMessage m = failure.fault;
    return OutcomeOf(m, FailedFile(m, job.settings.archive, *packed_[failure.item]),
                     failure.status);
  }
  tally.Finish();
  return OutcomeOf(BuildMessage::kCompleted);
}

}  // namespace

std::unique_ptr<LayoutWriter> MakeFormat1Writer(unsigned copiers) {
  return std::unique_ptr<LayoutWriter>(new Format1Writer(copiers));
}

}  // namespace qrv
