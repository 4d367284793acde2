// The pool's rule, over the platform's threads (pool_posix.cpp, pool_win.cpp).
#include "pack/platform/pool.h"

#include <vector>

namespace qrv {

// Workers draw item numbers from one shared atomic counter until it passes the last item or a
// failure sets the stop flag. Each writes only its own slot of the results, which are compared
// once RunTogether has joined every thread.
PoolFailure RunItems(unsigned workers, size_t items, const ItemWork& work) {
  if (items == 0) return PoolFailure();
  if (workers == 0) workers = 1;
  if (items < workers) workers = unsigned(items);
  WorkerPool pool(workers);
  // Each worker returns its own failure, with its place in time among the failures.
  struct Returned {
    PoolFailure failure;
    unsigned order = ~0u;
  };
  std::vector<Returned> returned(workers);
  RunTogether(workers, [&](unsigned worker) {
    while (!pool.stopping()) {
      const size_t item = pool.next_++;
      if (item >= items) return;
      Status status;
      const int fault = work(pool, worker, item, &status);
      if (fault != 0) {
        Returned& mine = returned[worker];
        // Drawn before the stop flag is set, so several workers may still fail: if worker 2 draws
        // 0 and worker 0 draws 1, worker 2's failure is returned.
        mine.order = pool.failures_++;
        mine.failure.item = item;
        mine.failure.fault = fault;
        mine.failure.status = status;
        pool.stop_ = true;
        return;
      }
    }
  });
  const Returned* first = nullptr;
  for (const Returned& r : returned) {
    if (r.failure.failed() && (!first || r.order < first->order)) first = &r;
  }
  return first ? first->failure : PoolFailure();
}

}  // namespace qrv
