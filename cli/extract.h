// The extraction of an archive's entries into a folder by a few writers of the worker pool
// (pack/platform/pool.h). The entries are independent files: each writer takes the next one
// not yet taken, so they finish in any order. The first failure in time stops the others (each
// removes the file it was writing) and is the one reported, with the Status of the call that
// failed; an entry counts as done only once it is closed on the disk.
//
//   ExtractOutcome o = ExtractEntries(archive.file, layout, entries, names, folder, observer);
//   if (!o.ok()) report(o.fault, names[o.entry], o.reason);
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pack/platform/archive_file.h"
#include "pack/platform/extract_folder.h"
#include "pack/progress.h"
#include "container/archive.h"

namespace qrv {
namespace cli {

// The writers: four. On Linux a file is written with no name and linked when complete, so
// only the link queues on the folder's lock, not the create and the writes: on 20,000 files
// of 1-16 KiB four writers took 0.30 s, three 0.31 s, two 0.40 s (cp -r 0.64 s). The Windows
// program was measured well ahead of one writer under Wine at every file count.
constexpr unsigned kWriters = 4;
// The piece an entry is read and written in, one buffer per writer: four times 1 MiB was
// about a tenth faster on large entries but holds 3 MiB more at the peak.
constexpr uint32_t kExtractPiece = 256u << 10;

// kAlias: an entry's name leads to a file this run made under another entry's name (damage).
enum class ExtractFault { kNone, kCannotCreate, kCannotRead, kCannotWrite, kAlias };

// The fault of a finished entry that could not get its name: a folder has it (kCannotCreate),
// it leads to a file this run made under another entry's name (kAlias), or the close or the
// move failed (kCannotWrite). Both layouts' extractions tell it so.
ExtractFault NamingFault(const Status& s);

struct ExtractOutcome {
  ExtractFault fault = ExtractFault::kNone;
  size_t entry = 0;    // the entry that failed
  Status status;       // the failed call's own
  std::string reason;  // the system's reason (status.text()), empty when it was none of the system's
  bool ok() const { return fault == ExtractFault::kNone; }
};

// Writes every entry of the stored data that `layout` describes (names[i] holds entries[i]'s
// name as the file system spells it) into the folder, each writer through its own entry
// stream. The observer, if any, is told Listed once, then Copied as bytes reach the disk; its
// calls all come from the calling thread, one at a time.
ExtractOutcome ExtractEntries(const ArchiveFile& archive, const ArchiveLayout& layout,
                              const std::vector<Entry>& entries,
                              const std::vector<std::string>& names, ExtractFolder& folder,
                              ProgressObserver* observer, unsigned writers = kWriters);

}  // namespace cli
}  // namespace qrv
