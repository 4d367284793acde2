#include "cli/extract.h"

#include <atomic>
#include <memory>

#include "pack/platform/reason.h"

namespace qrv {
namespace cli {
namespace {

struct Extraction {
  Extraction(InputFile& archive, const std::vector<EntryView>& entries,
             const std::vector<std::string>& names, OutputFolder& folder, BuildObserver* observer)
      : archive(archive), entries(entries), names(names), folder(folder), observer(observer) {}
  InputFile& archive;
  const std::vector<EntryView>& entries;
  const std::vector<std::string>& names;
  OutputFolder& folder;
  BuildObserver* const observer;
  std::vector<std::unique_ptr<uint8_t[]>> buffers;  // one per writer
  uint32_t bufferSize = 0;

  std::atomic<size_t> next{0};      // the first entry no writer has taken
  std::atomic<bool> stop{false};    // a writer failed
  Lock lock;                        // guards what follows
  ExtractOutcome outcome;
  uint64_t copied = 0;
};

// Keeps the first failure with this thread's reason, and stops the others.
void Fail(Extraction& x, ExtractFault fault, size_t entry) {
  const std::string reason = LastFailureReason();
  Locked held(x.lock);
  if (x.outcome.ok()) {
    x.outcome.fault = fault;
    x.outcome.entry = entry;
    x.outcome.reason = reason;
  }
  x.stop = true;
}

// False when this entry failed or another writer did; the entry goes with its partial file.
bool WriteEntry(Extraction& x, size_t i, uint8_t* buffer) {
  ClearFailure();
  const EntryView& e = x.entries[i];
  std::unique_ptr<OutputEntry> entry = x.folder.CreateEntry(x.names[i], e.size);
  if (!entry) {
    Fail(x, ExtractFault::kCannotCreate, i);
    return false;
  }
  uint64_t offset = e.dataOffset;
  uint32_t left = e.size;
  while (left > 0) {
    if (x.stop) return false;
    const uint32_t piece = left < x.bufferSize ? left : x.bufferSize;
    if (!x.archive.ReadAt(offset, buffer, piece)) {
      Fail(x, ExtractFault::kCannotRead, i);
      return false;
    }
    if (!entry->Write(buffer, piece)) {
      Fail(x, ExtractFault::kCannotWrite, i);
      return false;
    }
    offset += piece;
    left -= piece;
    if (x.observer) {
      Locked held(x.lock);
      x.copied += piece;
      x.observer->Copied(x.copied);
    }
  }
  if (!entry->Close()) {
    Fail(x, ExtractFault::kCannotWrite, i);
    return false;
  }
  return true;
}

void Writer(void* context, unsigned index) {
  Extraction& x = *static_cast<Extraction*>(context);
  uint8_t* buffer = x.buffers[index].get();
  while (!x.stop) {
    const size_t i = x.next++;
    if (i >= x.entries.size() || !WriteEntry(x, i, buffer)) return;
  }
}

}  // namespace

unsigned WritersFor(const std::vector<EntryView>& entries) {
  uint64_t total = 0;
  for (const EntryView& e : entries) total += e.size;
  return !entries.empty() && total / entries.size() < kSmallEntriesBelow ? kSmallEntryWriters
                                                                         : kWriters;
}

ExtractOutcome ExtractEntries(InputFile& archive, const std::vector<EntryView>& entries,
                              const std::vector<std::string>& names, OutputFolder& folder,
                              BuildObserver* observer, unsigned writers) {
  Extraction x(archive, entries, names, folder, observer);
  uint64_t total = 0;
  uint32_t largest = 0;
  for (const EntryView& e : entries) {
    total += e.size;
    if (e.size > largest) largest = e.size;
  }
  if (observer) observer->Listed(uint32_t(entries.size()), total);
  // Memory stays the same whatever the payload: one piece per writer, no more than the
  // largest entry needs.
  x.bufferSize = largest < kExtractPiece ? (largest ? largest : 1) : kExtractPiece;
  if (writers == 0) writers = 1;
  const unsigned count = unsigned(entries.size() < writers ? entries.size() : writers);
  for (unsigned i = 0; i < count; ++i) x.buffers.emplace_back(new uint8_t[x.bufferSize]);
  RunTogether(count, Writer, &x);
  if (!x.outcome.ok()) RecordFailureReason(x.outcome.reason);
  return x.outcome;
}

}  // namespace cli
}  // namespace qrv
