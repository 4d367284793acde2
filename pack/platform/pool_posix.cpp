// The pool's threads on POSIX hosts.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "pack/platform/pool.h"

namespace qrv {

namespace {

// The work is held by pointer, not copied: RunTogether joins every started thread before it
// returns, so the caller's function outlives each use.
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
  // Sized once and not grown afterwards, because each thread keeps a pointer to its element and a
  // reallocation would leave it dangling.
  std::vector<Share> shares(count);
  std::vector<pthread_t> threads(count);
  std::vector<bool> started(count, false);
  for (unsigned i = 0; i + 1 < count; ++i) {
    shares[i] = {&work, i};
    // The flag is kept apart since pthread_t has no value that means "no thread", and joining one
    // that was not started is undefined.
    started[i] = pthread_create(&threads[i], nullptr, RunShare, &shares[i]) == 0;
  }
  // With count 3, threads take 0 and 1 while the caller runs 2.
  work(count - 1);
  for (unsigned i = 0; i + 1 < count; ++i) {
    if (started[i]) {
      pthread_join(threads[i], nullptr);
    } else {
      work(i);
    }
  }
}

unsigned ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return unsigned(CPU_COUNT(&set));
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1;
}

uint64_t DefaultMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  // 8 GiB of memory gives 2 GiB; an address-space limit of 3 GiB then lowers that to 1.5 GiB. The
  // 1 GiB fallback is not quartered.
  uint64_t limit = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 4 : (1u << 30);
  struct rlimit space;
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
      uint64_t(space.rlim_cur) / 2 < limit) {
    limit = uint64_t(space.rlim_cur) / 2;
  }
  return limit;
}

}  // namespace qrv
