// The worker pool's one rule: every item done when nothing fails; the first failure in time is
// the one returned, with its own status, and no worker takes an item after it.
#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pack/platform/pool.h"

namespace qrv {
namespace {

TEST(WorkerPool, EveryItemOnceWithAnyNumberOfWorkers) {
  for (unsigned workers : {0u, 1u, 2u, 4u, 9u}) {
    for (size_t items : {size_t(0), size_t(1), size_t(3), size_t(500)}) {
      std::vector<std::atomic<int>> done(items);
      std::atomic<unsigned> highestWorker{0};
      const PoolFailure f = RunItems(workers, items, [&](const WorkerPool&, unsigned w, size_t i, Status*) {
        ++done[i];
        unsigned seen = highestWorker;
        while (w > seen && !highestWorker.compare_exchange_weak(seen, w)) {
        }
        return 0;
      });
      EXPECT_FALSE(f.failed()) << workers << " " << items;
      for (size_t i = 0; i < items; ++i) EXPECT_EQ(done[i].load(), 1) << i;
      // At most one worker per item, at least one.
      if (items > 0) EXPECT_LT(highestWorker.load(), std::max(1u, std::min<unsigned>(workers, unsigned(items))));
    }
  }
}

TEST(WorkerPool, TheFirstFailureInTimeIsReturnedAndStopsTheRest) {
  // Item 5 fails at once; item 2 fails only once item 5's failure is known, so 5 is first in
  // time though 2 comes first in order.
  for (unsigned workers : {2u, 4u}) {
    std::atomic<size_t> takenAfter{0};
    const PoolFailure f = RunItems(workers, 1000, [&](const WorkerPool& pool, unsigned, size_t i,
                                                      Status* status) {
      if (pool.stopping()) ++takenAfter;
      if (i == 2) {
        while (!pool.stopping()) std::this_thread::yield();
        *status = Status::System(EIO);
        return 2;
      }
      if (i == 5) {
        *status = Status::System(EACCES);
        return 5;
      }
      return 0;
    });
    ASSERT_TRUE(f.failed());
    EXPECT_EQ(f.item, 5u) << workers;
    EXPECT_EQ(f.fault, 5) << workers;
    EXPECT_EQ(f.status.text(), "Permission denied") << workers;
    // A worker may have taken its next item just as the pool stopped; none takes another.
    EXPECT_LE(takenAfter.load(), workers - 1) << workers;
  }
}

TEST(WorkerPool, TheCallingWorkerIsTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex m;
  std::set<std::thread::id> calling, others;
  RunItems(4, 200, [&](const WorkerPool& pool, unsigned worker, size_t, Status*) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // every worker gets some
    std::lock_guard<std::mutex> held(m);
    (worker == pool.callingWorker() ? calling : others).insert(std::this_thread::get_id());
    return 0;
  });
  EXPECT_EQ(calling, std::set<std::thread::id>{caller});
  EXPECT_EQ(others.count(caller), 0u);
  EXPECT_FALSE(others.empty());
}

}  // namespace
}  // namespace qrv
