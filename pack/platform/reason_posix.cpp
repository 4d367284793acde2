#include "pack/platform/reason.h"

#include <errno.h>
#include <string.h>

namespace qrv {

namespace {
thread_local std::string t_reason;
}  // namespace

void RecordFailure() { RecordFailureCode(static_cast<unsigned long>(errno)); }

void RecordFailureCode(unsigned long code) {
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be in the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  t_reason = text ? text : "";
}

void RecordFailureReason(const std::string& reason) { t_reason = reason; }

void ClearFailure() { t_reason.clear(); }

std::string LastFailureReason() { return t_reason; }

}  // namespace qrv
