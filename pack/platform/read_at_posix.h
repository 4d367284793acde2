// Inside the platform seam, POSIX: exactly n bytes of a descriptor at an offset, for the
// build's inputs and the archive file alike.
#pragma once
#include <errno.h>
#include <stdint.h>
#include <unistd.h>

#include "pack/platform/status.h"

namespace qrv {

// Every byte, or the system's failure, or kEndOfFile where the file ends first; the
// descriptor's position stays where it was.
inline Status ReadAllAt(int fd, uint64_t offset, void* buffer, uint32_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t r = pread(fd, p, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::LastSystemError();
    if (r == 0) return Status::Of(StatusKind::kEndOfFile);
    p += r;
    offset += uint64_t(r);
    n -= uint32_t(r);
  }
  return Status();
}

}  // namespace qrv
