// The programs' one pool of worker threads: a list of independent items (the files of a build,
// the entries of an extraction) worked through by a few workers side by side, each taking the
// next item no worker has taken yet, so that items finish in any order.
//
// One rule for a failure: the first failure in time is the one the pool returns. From that
// moment no worker takes another item, and work in hand sees stopping() and gives up at its
// next step; the items that failed or were given up are never reported done. The caller learns
// the failure from the pool's result; nothing is left in any other state.
//
//   PoolFailure f = RunItems(4, files.size(), [&](const WorkerPool& pool, unsigned worker,
//                                                  size_t item, Status* status) {
//     return Copy(files[item], pool, status);   // 0 when done, else the caller's fault code
//   });
//   if (f.failed()) Report(f.fault, files[f.item], f.status.text());
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <vector>

#include "pack/platform/status.h"

namespace qrv {

// What stopped the work: the item, the caller's own code of what went wrong, the system's side.
struct PoolFailure {
  size_t item = 0;
  int fault = 0;  // 0: nothing failed
  Status status;
  bool failed() const { return fault != 0; }
};

class WorkerPool;

// The work of one item: 0 when it is done (or, having seen stopping(), given up: the failure
// that stopped it is the one returned), else the caller's own fault code (not 0), with *status
// the system's side of it (left done when the system had nothing to say).
using ItemWork = std::function<int(const WorkerPool& pool, unsigned worker, size_t item,
                                   Status* status)>;

class WorkerPool {
 public:
  // Whether a worker has failed: work in hand stops at its next step.
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  // The worker on the calling thread: the one that may talk to the user while the others work.
  unsigned callingWorker() const { return workers_ - 1; }

 private:
  friend PoolFailure RunItems(unsigned workers, size_t items, const ItemWork& work);
  explicit WorkerPool(unsigned workers) : workers_(workers) {}
  const unsigned workers_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> failures_{0};  // the order of the failures in time
};

// Works items 0 ... items - 1 on `workers` workers at once (at most one per item; at least
// one), the last of them on the calling thread, and returns when all have returned: the first
// failure in time, or none. Where a thread cannot be started its worker runs on the calling
// thread after the others; no item is left undone unless a failure stopped the work.
PoolFailure RunItems(unsigned workers, size_t items, const ItemWork& work);

// What stopped work whose faults are values of the caller's own type: the item, its fault (as
// the work returned it), the system's side.
template <typename Fault>
struct FailureOf {
  size_t item = 0;
  Fault fault;
  Status status;
};

// RunItems for work that returns its fault as a value (`none` when the item is done): the first
// failure in time comes back with that value as it was made, or `none`.
template <typename Fault, typename Work>
FailureOf<Fault> RunItemsOf(unsigned workers, size_t items, Fault none, const Work& work) {
  // A worker stops at its first failure, so each holds at most one.
  std::vector<FailureOf<Fault>> failed(workers == 0 ? 1 : workers, FailureOf<Fault>{0, none, {}});
  const PoolFailure first = RunItems(
      workers, items, [&](const WorkerPool& pool, unsigned worker, size_t item, Status* status) {
        const Fault fault = work(pool, worker, item, status);
        if (fault == none) return 0;
        failed[worker] = FailureOf<Fault>{item, fault, *status};
        return 1;
      });
  for (const FailureOf<Fault>& f : failed) {
    if (first.failed() && f.item == first.item && !(f.fault == none)) return f;
  }
  return FailureOf<Fault>{0, none, {}};
}

// The processors this program may run on (at least 1; its affinity mask, where the system has
// one, as `taskset` sets it): how many workers can gain.
unsigned ProcessorCount();

// The memory a build's work may take at once unless told otherwise: a quarter of the physical
// memory, and at most half of the address space the process may have (its RLIMIT_AS on POSIX,
// its virtual address space on Windows).
uint64_t DefaultMemoryLimit();

// Runs work(0) ... work(count - 1) at the same time, the last on the calling thread, and
// returns when all have returned; a worker whose thread cannot be started runs on the calling
// thread after the others. `work` throws nothing. (The platform's half of the pool.)
void RunTogether(unsigned count, const std::function<void(unsigned index)>& work);

}  // namespace qrv
