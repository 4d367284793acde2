// The pool's threads on Windows.
#include <windows.h>

#include <vector>

#include "pack/platform/pool.h"

namespace qrv {

namespace {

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
  // A null handle marks a worker whose thread did not start; the second loop runs that index
  // itself.
  std::vector<HANDLE> threads(count, nullptr);
  for (unsigned i = 0; i + 1 < count; ++i) {
    shares[i] = {&work, i};
    // With the flag, 256 KiB is the stack's reserved size, not its initial commit, so work on
    // these threads must fit in it.
    threads[i] = CreateThread(nullptr, 256 * 1024, RunShare, &shares[i],
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }
  work(count - 1);
  for (unsigned i = 0; i + 1 < count; ++i) {
    if (threads[i]) {
      WaitForSingleObject(threads[i], INFINITE);
      // Waiting does not release the handle; without this each call would leak one per thread.
      CloseHandle(threads[i]);
    } else {
      work(i);
    }
  }
}

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    // Each turn clears the lowest set bit: 1011 becomes 1010, 1000, then 0, so n ends at 3.
    for (; process; process &= process - 1) ++n;
  }
  if (n == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    n = info.dwNumberOfProcessors;
  }
  return n > 0 ? n : 1;
}

uint64_t DefaultMemoryLimit() {
  MEMORYSTATUSEX status;
  // The call fails unless the structure's size is filled in first.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return uint64_t(256) << 20;
  const uint64_t physical = status.ullTotalPhys / 4, space = status.ullTotalVirtual / 2;
  // 16 GiB of memory with 2 GiB of address space gives the smaller of 4 and 1 GiB.
  return physical < space ? physical : space;
}

}  // namespace qrv
