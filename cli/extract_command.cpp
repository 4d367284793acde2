#include "cli/commands.h"

#include "pack/platform/platform.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/program.h"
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

int RunExtract(const Options& options, const Environment& env, Console& console) {
  if (HasFormat2Trailer(options.archive)) return RunExtract2(options, env, console);
  uint32_t codePage;
  std::unique_ptr<TextCodec> codec;
  if (!ChooseCodePage(options, console, &codePage, &codec)) return kExitUsage;
  OpenedArchive archive;
  if (!OpenCheckedArchive(options.archive, codePage, *codec, &archive, console)) return kExitFailed;
  const std::vector<std::string>& names = archive.names;
  const std::vector<EntryView>& entries = archive.entries;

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
  for (const EntryView& e : entries) total += e.size;
  if (!FitsOnTheVolume(options, env, false, total, console)) return kExitFailed;

  ExtractFolder folder;
  if (Status s = folder.Open(options.directory); !s) {
    console.Err(FolderRefusal(options.directory, s));
    return kExitFailed;
  }
  ProgressReport progress(console, console.ErrIsTerminal() && !options.quiet);
  const ExtractOutcome o = ExtractEntries(archive.file, entries, names, folder, &progress);
  progress.Finish();
  if (!o.ok()) {
    const std::string shownName = folder.PathOf(names[o.entry]);
    if (o.fault == ExtractFault::kAlias) {
      console.Err(FormatText(Text::kAlias, options.archive.c_str(), names[o.entry].c_str()));
    } else if (o.fault == ExtractFault::kCannotCreate) {
      console.Err(WithReason(FormatText(Text::kCannotCreateFile, shownName.c_str()), o.status));
    } else if (o.fault == ExtractFault::kCannotRead) {
      console.Err(WithReason(FormatText(Text::kCannotReadArchive, options.archive.c_str()), o.status));
    } else {
      console.Err(WithReason(FormatText(Text::kCannotWriteFile, shownName.c_str()), o.status));
    }
    return kExitFailed;
  }
  if (!options.quiet) {
    console.Out(FormatText(Text::kExtracted, Files(unsigned(entries.size())).c_str(),
                           options.directory.c_str()));
  }
  return kExitOk;
}

}  // namespace cli
}  // namespace qrv
