// Inside the platform seam, POSIX: room for a file's bytes set aside before they are written.
// Linux has fallocate (the room kept, the length unchanged); elsewhere nothing is done, and
// the writes meet what they meet.
#pragma once
#include <fcntl.h>
#include <stdint.h>

namespace qrv {

// Only a help: a file system without it, or a disk too full for all of it, changes nothing.
inline void ReserveRoom(int fd, uint64_t bytes) {
#ifdef __linux__
  if (bytes > 0) fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

}  // namespace qrv
