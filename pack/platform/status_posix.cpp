#include "pack/platform/status.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace qrv {

namespace {

// strerror_r comes in two shapes: the POSIX one returns 0 and fills the buffer, the GNU one
// returns its text, which need not be in the buffer. Either is taken as it comes.
[[maybe_unused]] const char* TextOf(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* TextOf(const char* result, const char*) { return result; }

}  // namespace

Status Status::LastSystemError() { return System(static_cast<unsigned long>(errno)); }

std::string SystemErrorText(unsigned long code) {
  char buffer[256] = "";
  const char* text = TextOf(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
  if (text && *text) return text;
  snprintf(buffer, sizeof buffer, "system error %lu", code);
  return buffer;
}

}  // namespace qrv
