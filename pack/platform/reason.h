// The system's own reason for a failure, kept per thread from the moment a platform call
// failed until it is asked for: "No such file or directory" (strerror) on POSIX, the system's
// text (FormatMessageA, in the system code page) on Windows.
//
//   if (open(path, O_RDONLY) < 0) { qrv::RecordFailure(); return false; }
//   ...
//   line += ": " + qrv::LastFailureReason();   // empty when nothing was recorded
//
// Every function of the platform seam that fails because the system refused records the
// reason right where the system said so (errno or GetLastError() is still the one of that
// call); a failure of our own (a file that changed its size) records nothing.
#pragma once
#include <string>

namespace qrv {

// Takes errno (POSIX) or GetLastError() (Windows) now.
void RecordFailure();
// Takes a code the caller kept (an errno value, or a Win32 error code on Windows).
void RecordFailureCode(unsigned long code);
// Takes a reason that another thread recorded (LastFailureReason there), so that the thread
// that reports the failure tells it.
void RecordFailureReason(const std::string& reason);
void ClearFailure();
// The reason recorded last on this thread, without a final line end or full stop; empty when
// none was recorded since the last ClearFailure.
std::string LastFailureReason();

}  // namespace qrv
