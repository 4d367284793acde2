// Progress of a long job (a build, an extraction) for whoever shows it, and the tally of bytes
// that several workers feed at once.
//
//   ProgressTally tally(observer);
//   tally.Add(n, worker == pool.callingWorker());   // only the calling thread's worker tells
//   ...
//   tally.Finish();                                  // the whole, once all workers are done
#pragma once
#include <stdint.h>

#include <atomic>
#include <string>

#include "pack/platform/platform.h"

namespace qrv {

// Optional observer. Its calls come one at a time, from the thread that started the job, and
// never while a lock is held.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  // An entry of the build's source folder that is not packed (a folder, a link, a special
  // file), by the name it has there; the build goes on.
  virtual void Skipped(const std::string& /*diskName*/, ItemKind /*kind*/) {}
  // The files (or entries) and their bytes, once, before any is copied.
  virtual void Listed(uint32_t /*files*/, uint64_t /*bytes*/) {}
  // The bytes copied so far; never less than the last call said.
  virtual void Copied(uint64_t /*bytesSoFar*/) {}
};

// The bytes copied so far by any number of workers. Only the worker that reports (the one on
// the calling thread) tells the observer, so its calls stay on one thread and need no lock.
class ProgressTally {
 public:
  explicit ProgressTally(ProgressObserver* observer) : observer_(observer) {}
  void Add(uint64_t n, bool reports) {
    const uint64_t now = copied_ += n;
    if (reports && observer_) observer_->Copied(now);
  }
  // Tells the whole, from the calling thread once the workers are done.
  void Finish() {
    if (observer_) observer_->Copied(copied_);
  }

 private:
  ProgressObserver* const observer_;
  std::atomic<uint64_t> copied_{0};
};

}  // namespace qrv
