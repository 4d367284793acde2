#include "cli/extract.h"

#include <memory>

#include "pack/platform/pool.h"
#include "container/entry_stream.h"

namespace qrv {
namespace cli {

ExtractFault NamingFault(const Status& s) {
  if (s.kind() == StatusKind::kAlias) return ExtractFault::kAlias;
  return s.kind() == StatusKind::kNotPlainFile ? ExtractFault::kCannotCreate
                                               : ExtractFault::kCannotWrite;
}

namespace {

// A writer's own stream over the stored data, and the failure of its last read (the file's
// lastFailure is not for threads that read side by side).
struct Writer {
  const ArchiveFile* archive;
  Status failure;
  EntryStream stream;
  std::unique_ptr<uint8_t[]> buffer;
};

bool ReadForWriter(void* writer, uint64_t offset, void* buffer, uint32_t n) {
  Writer* w = static_cast<Writer*>(writer);
  w->failure = w->archive->ReadAt(offset, buffer, n);
  return bool(w->failure);
}

struct Extraction {
  const std::vector<Entry>& entries;
  const std::vector<std::string>& names;
  ExtractFolder& folder;
  ProgressTally& tally;
  std::vector<std::unique_ptr<Writer>> writers;
};

// One entry from the archive to its file: kNone once it is closed on the disk, else the fault
// with *status. Given up when another writer has failed; the entry goes with its partial file.
ExtractFault WriteEntry(Extraction& x, const WorkerPool& pool, unsigned worker, size_t i,
                        Status* status) {
  const Entry& e = x.entries[i];
  Writer& w = *x.writers[worker];
  const bool reports = worker == pool.callingWorker();
  std::unique_ptr<ExtractEntry> entry;
  *status = x.folder.CreateEntry(x.names[i], e.size, &entry);
  if (!*status) return ExtractFault::kCannotCreate;
  ArchiveError fault = BeginEntry(&w.stream, e);
  const uint8_t* piece;
  uint32_t n = 1;
  while (fault == ArchiveError::kNone && n > 0) {
    // Stopped: nothing is reported of it, and the pool keeps the failure that stopped it.
    if (pool.stopping()) return ExtractFault::kNone;
    fault = NextPiece(&w.stream, &piece, &n);
    if (fault != ArchiveError::kNone || n == 0) continue;
    *status = entry->Write(piece, n);
    if (!*status) return ExtractFault::kCannotWrite;
    x.tally.Add(n, reports);
  }
  if (fault != ArchiveError::kNone) {
    // A checked archive's entries lie inside its data: only a read fails here.
    *status = w.failure ? Status::Of(StatusKind::kEndOfFile) : w.failure;
    return ExtractFault::kCannotRead;
  }
  *status = entry->Close();
  return *status ? ExtractFault::kNone : NamingFault(*status);
}

}  // namespace

ExtractOutcome ExtractEntries(const ArchiveFile& archive, const ArchiveLayout& layout,
                              const std::vector<Entry>& entries,
                              const std::vector<std::string>& names, ExtractFolder& folder,
                              ProgressObserver* observer, unsigned writers) {
  uint64_t total = 0;
  uint32_t largest = 0;
  for (const Entry& e : entries) {
    total += e.size;
    if (e.size > largest) largest = uint32_t(e.size);
  }
  if (observer) observer->Listed(uint32_t(entries.size()), total);
  ProgressTally tally(observer);
  // Memory stays the same whatever the payload: one piece per writer, no more than the
  // largest entry needs.
  const uint32_t bufferSize = largest < kExtractPiece ? (largest ? largest : 1) : kExtractPiece;
  Extraction x{entries, names, folder, tally, {}};
  if (writers == 0) writers = 1;
  const unsigned count = unsigned(entries.size() < writers ? entries.size() : writers);
  for (unsigned i = 0; i < count; ++i) {
    x.writers.emplace_back(new Writer{&archive, Status(), EntryStream(),
                                      std::unique_ptr<uint8_t[]>(new uint8_t[bufferSize])});
    Writer& w = *x.writers.back();
    OpenStream(&w.stream, layout, ReadForWriter, &w, w.buffer.get(), bufferSize);
  }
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
