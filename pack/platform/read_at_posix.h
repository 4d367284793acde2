// Inside the platform seam, POSIX: exactly n bytes of a descriptor at an offset, for the
// build's platform and the command line's input file alike.
#pragma once
#include <errno.h>
#include <stdint.h>
#include <unistd.h>

#include "pack/platform/reason.h"

namespace qrv {

// False (with the system's reason, when it gave one) unless every byte came; the descriptor's
// position stays where it was.
inline bool ReadAllAt(int fd, uint64_t offset, void* buffer, uint32_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t r = pread(fd, p, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) RecordFailure();
    if (r <= 0) return false;
    p += r;
    offset += uint64_t(r);
    n -= uint32_t(r);
  }
  return true;
}

}  // namespace qrv
