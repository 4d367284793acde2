// extract of either layout: every path checked to fit and the room on the volume before the
// folder is made, then the entries written.
#include "cli/commands.h"

#include <memory>

#include "pack/platform/platform.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/program.h"
#include "pack/progress.h"
#include "cli/cli_texts.h"
#include "cli/extract.h"
#include "cli/open_archive.h"
#include "cli/progress_report.h"
#include "cli/shown.h"

namespace qrv {
namespace cli {

bool FitsOnTheVolume(const Options& options, const Environment& env, bool utf8, uint64_t bytes,
                     Console& console) {
  const std::string folder = utf8 ? Utf8Of(options.directory) : options.directory;
  uint64_t free = 0;
  const Status s = env.freeSpaceOf ? env.freeSpaceOf(folder, utf8, &free)
                   : utf8          ? FreeSpaceOfUtf8(folder, &free)
                                   : FreeSpaceOf(folder, &free);
  if (!s || bytes <= free) return true;
  console.Err(FormatText(Text::kNoRoom, options.directory.c_str(), Bytes(bytes).c_str(),
                         Bytes(free).c_str()));
  return false;
}

namespace {

std::string PathOf(const Entry& e) { return std::string(e.path, e.pathLength); }

// The message of an entry's fault, for either layout: `entryName` as the archive names it,
// `shownPath` the file's path in the folder, both as this program shows them.
void TellExtractFault(ExtractFault fault, const std::string& archive, const std::string& entryName,
                      const std::string& shownPath, const Status& status, Console& console) {
  if (fault == ExtractFault::kAlias) {
    console.Err(FormatText(Text::kAlias, archive.c_str(), entryName.c_str()));
  } else if (fault == ExtractFault::kCannotCreate) {
    console.Err(WithReason(FormatText(Text::kCannotCreateFile, shownPath.c_str()), status));
  } else if (fault == ExtractFault::kCannotRead) {
    console.Err(WithReason(FormatText(Text::kCannotReadArchive, archive.c_str()), status));
  } else {
    console.Err(WithReason(FormatText(Text::kCannotWriteFile, shownPath.c_str()), status));
  }
}

// The files into the folder, one at a time as the stream reaches them; the stream checks each
// one's size and CRC before it gets its name.
class FolderSink {
 public:
  FolderSink(const std::string& archive, const std::vector<Entry>& entries,
             ExtractFolder& folder, ProgressTally& tally, Console& console)
      : archive_(archive), entries_(entries), folder_(folder), tally_(tally), console_(console) {}

  bool Begin(size_t i) {
    const Entry& e = entries_[i];
    current_ = i;
    if (Status s = folder_.CreateFileAt(PathOf(e), e.size, &entry_); !s) {
      return Failed(ExtractFault::kCannotCreate, s);
    }
    return true;
  }
  bool Bytes(const uint8_t* data, uint32_t n) {
    if (Status s = entry_->Write(data, n); !s) return Failed(ExtractFault::kCannotWrite, s);
    tally_.Add(n, true);
    return true;
  }
  // A file that is not the one packed goes (its fresh file removed, a file it was to replace
  // left as it was).
  void Abandon() { entry_.reset(); }
  bool End() {
    std::unique_ptr<ExtractEntry> done = std::move(entry_);
    const Entry& e = entries_[current_];
    if (e.hasTime) done->KeepTime(e.time, e.readOnly);
    if (Status s = done->Close(); !s) return Failed(NamingFault(s), s);
    ++files_;
    return true;
  }
  unsigned files() const { return files_; }

 private:
  // The fault at the current entry, told; its fresh file goes.
  bool Failed(ExtractFault fault, const Status& s) {
    entry_.reset();
    const std::string path = PathOf(entries_[current_]);
    TellExtractFault(fault, archive_, ShownUtf8(path), ShownUtf8(folder_.PathOf(path)), s, console_);
    return false;
  }

  const std::string& archive_;
  const std::vector<Entry>& entries_;
  ExtractFolder& folder_;
  ProgressTally& tally_;
  Console& console_;
  std::unique_ptr<ExtractEntry> entry_;
  size_t current_ = 0;
  unsigned files_ = 0;
};

// The files from the stream into the folder in directory order: false once one could not be
// written (the sink told why) or the stream failed (*fault, the entry at *at).
bool UnpackFiles(const OpenedArchive& archive, EntryStream* stream, FolderSink& sink,
                 ArchiveError* fault, size_t* at) {
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const Entry& e = archive.entries[i];
    if (e.kind != EntryKind::kFile) continue;
    *at = i;
    if ((*fault = BeginEntry(stream, e)) != ArchiveError::kNone) return false;
    if (!sink.Begin(i)) return false;
    const uint8_t* piece;
    uint32_t n = 1;
    while ((*fault = NextPiece(stream, &piece, &n)) == ArchiveError::kNone && n > 0) {
      if (!sink.Bytes(piece, n)) return false;
    }
    if (*fault != ArchiveError::kNone) {
      sink.Abandon();
      return false;
    }
    if (!sink.End()) return false;
  }
  return (*fault = EndStream(stream)) == ArchiveError::kNone;
}

// Every path must fit the system's limit: checked for all before anything is made.
bool PathsFit(const std::string& folderPath, const OpenedArchive& archive, const Options& options,
              Console& console) {
  for (const Entry& e : archive.entries) {
    if (!Utf8PathFits(folderPath, PathOf(e))) {
      console.Err(FormatText(Text::kPathTooLong,
                             FullPathOf(options.directory, ShownUtf8(PathOf(e))).c_str()));
      return false;
    }
  }
  return true;
}

// The folders, parents before their contents as the directory lists them; an empty one too.
bool MakeArchiveFolders(const std::string& path, const OpenedArchive& archive,
                        ExtractFolder& folder, Console& console) {
  for (const Entry& e : archive.entries) {
    if (e.kind != EntryKind::kFolder) continue;
    if (Status s = folder.MakeSubfolder(PathOf(e)); s.kind() == StatusKind::kAlias) {
      console.Err(FormatText(Text::kAlias, path.c_str(), ShownUtf8(PathOf(e)).c_str()));
      return false;
    } else if (!s) {
      console.Err(FolderRefusal(ShownUtf8(folder.PathOf(PathOf(e))), s));
      return false;
    }
  }
  return true;
}

// extract of format 1: its stored entries side by side, by a few writers.
int ExtractSideBySide(const Options& options, const Environment& env, OpenedArchive& archive,
                      Console& console) {
  const std::vector<std::string>& names = archive.names;
  const std::vector<Entry>& entries = archive.entries;

  // Every file this makes must have a path the platform's file calls take: checked for all
  // before the folder is made. The folder's full path is asked for once, not per entry.
  const std::string folderPath = AbsolutePath(options.directory);
  for (const std::string& name : names) {
    if (!EntryPathFits(folderPath, name)) {
      console.Err(FormatText(Text::kPathTooLong, FullPathOf(folderPath, name).c_str()));
      return kExitFailed;
    }
  }

  uint64_t total = 0;
  for (const Entry& e : entries) total += e.size;
  if (!FitsOnTheVolume(options, env, false, total, console)) return kExitFailed;

  ExtractFolder folder;
  if (Status s = folder.Open(options.directory); !s) {
    console.Err(FolderRefusal(options.directory, s));
    return kExitFailed;
  }
  ProgressReport progress(console, console.ErrIsTerminal() && !options.quiet);
  const ExtractOutcome o = ExtractEntries(archive.file, archive.layout, entries, names, folder, &progress);
  progress.Finish();
  if (!o.ok()) {
    TellExtractFault(o.fault, options.archive, names[o.entry], folder.PathOf(names[o.entry]),
                     o.status, console);
    return kExitFailed;
  }
  if (!options.quiet) {
    console.Out(FormatText(Text::kExtracted, Files(unsigned(entries.size())).c_str(),
                           options.directory.c_str()));
  }
  return kExitOk;
}

// extract of format 2: the data's CRC, then the folders and the files in directory order from
// the unpacked stream, each file's CRC checked once its bytes are written and before it gets
// its name. A damaged download writes nothing; a file whose bytes are not its own never gets
// its name, and the extraction stops there.
int ExtractInOrder(const Options& options, const Environment& env, OpenedArchive& archive,
                   Console& console) {
  if (!DataCrcHolds(options.archive, archive, console)) return kExitFailed;
  const std::string folderPath = Utf8Of(options.directory);
  if (!PathsFit(folderPath, archive, options, console)) return kExitFailed;
  if (!FitsOnTheVolume(options, env, true, archive.layout.unpackedSize, console)) return kExitFailed;

  ExtractFolder folder;
  if (Status s = folder.OpenUtf8(folderPath); !s) {
    console.Err(FolderRefusal(options.directory, s));
    return kExitFailed;
  }
  if (!MakeArchiveFolders(options.archive, archive, folder, console)) return kExitFailed;

  ArchiveStream stream;
  if (!OpenArchiveStream(options.archive, archive, &stream, console)) return kExitFailed;
  ProgressReport progress(console, console.ErrIsTerminal() && !options.quiet);
  unsigned files = 0;
  for (const Entry& e : archive.entries) files += e.kind == EntryKind::kFile;
  progress.Listed(files, archive.layout.unpackedSize);
  ProgressTally tally(&progress);
  ArchiveError fault = ArchiveError::kNone;
  size_t at = 0;
  bool unpacked;
  unsigned written;
  {
    FolderSink sink(options.archive, archive.entries, folder, tally, console);
    unpacked = UnpackFiles(archive, &stream.stream, sink, &fault, &at);
    written = sink.files();
  }  // a file cut short by a damaged stream is removed here, before the message
  if (unpacked) {
    tally.Finish();
    // A folder's time once everything in it is written (setting it changes no other folder's).
    for (const Entry& e : archive.entries) {
      if (e.kind == EntryKind::kFolder && e.hasTime) folder.SetFolderTime(PathOf(e), e.time);
    }
  }
  progress.Finish();
  if (!unpacked) {
    if (fault != ArchiveError::kNone) {
      TellStreamFault(options.archive, archive, fault, archive.entries[at], console);
    }
    return kExitFailed;
  }
  if (!options.quiet) {
    console.Out(FormatText(Text::kExtracted, Files(written).c_str(), options.directory.c_str()));
  }
  return kExitOk;
}

}  // namespace

int RunExtract(const Options& options, const Environment& env, Console& console) {
  OpenedArchive archive;
  if (int rc = OpenCheckedArchive(options, &archive, console); rc != kExitOk) return rc;
  return archive.layout.format == Format::kTwo ? ExtractInOrder(options, env, archive, console)
                                               : ExtractSideBySide(options, env, archive, console);
}

}  // namespace cli
}  // namespace qrv
