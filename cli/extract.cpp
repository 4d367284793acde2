#include "cli/extract.h"

#include <memory>

#include "pack/platform/pool.h"

namespace qrv {
namespace cli {
namespace {

// A finished entry that could not get its name: a folder has it (the file cannot be created
// there), it leads to another entry's file, or the close or the move failed.
ExtractFault NamingFault(const Status& s) {
  if (s.kind() == StatusKind::kAlias) return ExtractFault::kAlias;
  return s.kind() == StatusKind::kNotPlainFile ? ExtractFault::kCannotCreate
                                               : ExtractFault::kCannotWrite;
}

struct Extraction {
  const ArchiveFile& archive;
  const std::vector<EntryView>& entries;
  const std::vector<std::string>& names;
  ExtractFolder& folder;
  ProgressTally& tally;
  std::vector<std::unique_ptr<uint8_t[]>> buffers;  // one per writer
  uint32_t bufferSize;
};

// One entry from the archive to its file: kNone once it is closed on the disk, else the fault
// with *status. Given up when another writer has failed; the entry goes with its partial file.
ExtractFault WriteEntry(Extraction& x, const WorkerPool& pool, unsigned worker, size_t i,
                        Status* status) {
  const EntryView& e = x.entries[i];
  uint8_t* buffer = x.buffers[worker].get();
  const bool reports = worker == pool.callingWorker();
  std::unique_ptr<ExtractEntry> entry;
  *status = x.folder.CreateEntry(x.names[i], e.size, &entry);
  if (!*status) return ExtractFault::kCannotCreate;
  uint64_t offset = e.dataOffset;
  uint32_t left = e.size;
  while (left > 0) {
    // Stopped: nothing is reported of it, and the pool keeps the failure that stopped it.
    if (pool.stopping()) return ExtractFault::kNone;
    const uint32_t piece = left < x.bufferSize ? left : x.bufferSize;
    *status = x.archive.ReadAt(offset, buffer, piece);
    if (!*status) return ExtractFault::kCannotRead;
    *status = entry->Write(buffer, piece);
    if (!*status) return ExtractFault::kCannotWrite;
    offset += piece;
    left -= piece;
    x.tally.Add(piece, reports);
  }
  *status = entry->Close();
  return *status ? ExtractFault::kNone : NamingFault(*status);
}

}  // namespace

ExtractOutcome ExtractEntries(const ArchiveFile& archive, const std::vector<EntryView>& entries,
                              const std::vector<std::string>& names, ExtractFolder& folder,
                              ProgressObserver* observer, unsigned writers) {
  uint64_t total = 0;
  uint32_t largest = 0;
  for (const EntryView& e : entries) {
    total += e.size;
    if (e.size > largest) largest = e.size;
  }
  if (observer) observer->Listed(uint32_t(entries.size()), total);
  ProgressTally tally(observer);
  // Memory stays the same whatever the payload: one piece per writer, no more than the
  // largest entry needs.
  Extraction x{archive, entries, names, folder, tally, {},
               largest < kExtractPiece ? (largest ? largest : 1) : kExtractPiece};
  if (writers == 0) writers = 1;
  const unsigned count = unsigned(entries.size() < writers ? entries.size() : writers);
  for (unsigned i = 0; i < count; ++i) x.buffers.emplace_back(new uint8_t[x.bufferSize]);
  const PoolFailure failure = RunItems(
      count, entries.size(), [&x](const WorkerPool& pool, unsigned worker, size_t i, Status* s) {
        return int(WriteEntry(x, pool, worker, i, s));
      });
  ExtractOutcome o;
  if (failure.failed()) {
    o.fault = ExtractFault(failure.fault);
    o.entry = failure.item;
    o.status = failure.status;
    o.reason = failure.status.text();
    return o;
  }
  tally.Finish();
  return o;
}

}  // namespace cli
}  // namespace qrv
