// The owner of a Win32 file handle: one empty value (INVALID_HANDLE_VALUE), closed when the
// owner goes. The one owner of a Win32 handle: the platform seam's Win32 half and the command
// line's Win32 half hold their files by it.
//
//   qrv::ScopedFile f(CreateFileA(...));
//   if (!f) return false;
//   ReadFile(f.get(), ...);
#pragma once
#include <stdint.h>
#include <windows.h>

#include "pack/platform/reason.h"

namespace qrv {

class ScopedFile {
 public:
  explicit ScopedFile(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~ScopedFile() { reset(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Closes now; false when closing failed (a write that was buffered did not reach the disk).
  bool reset() {
    bool ok = true;
    if (h_ != INVALID_HANDLE_VALUE) ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// Writes all n bytes at the handle's position; false (with the system's reason, when it gave
// one) unless every byte went.
inline bool WriteAll(HANDLE h, const void* data, uint32_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD wrote = 0;
    if (!WriteFile(h, p, n, &wrote, nullptr)) {
      RecordFailure();
      return false;
    }
    if (wrote == 0) return false;
    p += wrote;
    n -= wrote;
  }
  return true;
}

}  // namespace qrv
