// The pool's threads on POSIX hosts.
#include <pthread.h>

#include <vector>

#include "pack/platform/pool.h"

namespace qrv {

namespace {

// Runs each index but the last on its own thread, handing pthread_create's single pointer a Share
// that holds both the work and the index.
struct Share {
  const std::function<void(unsigned)>* work;
  unsigned index;
};

void* RunShare(void* share) {
  const Share& s = *static_cast<Share*>(share);
  (*s.work)(s.index);
  return nullptr;
}

}  // namespace

void RunTogether(unsigned count, const std::function<void(unsigned)>& work) {
  if (count == 0) return;
  std::vector<Share> shares(count);
  std::vector<pthread_t> threads(count);
  std::vector<bool> started(count, false);
  for (unsigned i = 0; i + 1 < count; ++i) {
    shares[i] = {&work, i};
    started[i] = pthread_create(&threads[i], nullptr, RunShare, &shares[i]) == 0;
  }
  work(count - 1);
  for (unsigned i = 0; i + 1 < count; ++i) {
    if (started[i]) {
      pthread_join(threads[i], nullptr);
    } else {
      // RunItems' last worker has by now run out of items or seen a stop, so its late worker
      // returns at once.
      work(i);
    }
  }
}

}  // namespace qrv
