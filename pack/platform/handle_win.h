// The owner of a Win32 file handle: one empty value (INVALID_HANDLE_VALUE), closed when the
// owner goes. The one owner of a Win32 handle: the platform seam's Win32 half holds its files by it.
//
//   qrv::ScopedFile f(CreateFileA(...));
//   if (!f) return false;
//   ReadFile(f.get(), ...);
#pragma once
#include <stdint.h>
#include <windows.h>

#include "pack/platform/status.h"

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
  // Closes the handle it had and takes `h`.
  void reset(HANDLE h) {
    reset();
    h_ = h;
  }

 private:
  HANDLE h_;
};

// Reads exactly n bytes at `offset` (the handle's position moves too): every byte, or the
// system's failure, or kEndOfFile where the file ends first (a read at an offset past the end
// fails with ERROR_HANDLE_EOF, which is the same case).
inline Status ReadAllAt(HANDLE h, uint64_t offset, void* buffer, uint32_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    OVERLAPPED at = {};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(h, p, n, &got, &at)) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? Status::Of(StatusKind::kEndOfFile) : Status::System(error);
    }
    if (got == 0) return Status::Of(StatusKind::kEndOfFile);
    p += got;
    offset += got;
    n -= got;
  }
  return Status();
}

// Writes all n bytes at the handle's position: done, or the system's failure, or kShort.
inline Status WriteAllTo(HANDLE h, const void* data, uint32_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD wrote = 0;
    if (!WriteFile(h, p, n, &wrote, nullptr)) return Status::LastSystemError();
    if (wrote == 0) return Status::Of(StatusKind::kShort);
    p += wrote;
    n -= wrote;
  }
  return Status();
}

}  // namespace qrv
