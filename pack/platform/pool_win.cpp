// The pool's threads on Windows.
#include <windows.h>

#include <vector>

#include "pack/platform/pool.h"

namespace qrv {

namespace {

// Runs each index but the last on its own thread; a Share carries the work and the index through
// CreateThread's one parameter, and stays in place until the waits are over.
struct Share {
  const std::function<void(unsigned)>* work;
  unsigned index;
};

DWORD WINAPI RunShare(LPVOID share) {
  const Share& s = *static_cast<Share*>(share);
  (*s.work)(s.index);
  return 0;
}

}  // namespace

void RunTogether(unsigned count, const std::function<void(unsigned)>& work) {
  if (count == 0) return;
  std::vector<Share> shares(count);
  std::vector<HANDLE> threads(count, nullptr);
  for (unsigned i = 0; i + 1 < count; ++i) {
    shares[i] = {&work, i};
    // With this flag the 256 KB is the stack's reserved address space, not memory committed at the
    // start.
    threads[i] = CreateThread(nullptr, 256 * 1024, RunShare, &shares[i],
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }
  work(count - 1);
  for (unsigned i = 0; i + 1 < count; ++i) {
    if (threads[i]) {
      WaitForSingleObject(threads[i], INFINITE);
      CloseHandle(threads[i]);
    } else {
      work(i);
    }
  }
}

}  // namespace qrv
