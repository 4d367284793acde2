// Owners of the window layer's Win32 handles: one empty value each, closed when the owner goes.
// (A file handle's owner is the platform seam's qrv::ScopedFile.)
//
//   ui::ScopedRegKey key;
//   if (RegOpenKeyExA(root, name, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
#pragma once
#include <windows.h>

namespace ui {

class ScopedRegKey {
 public:
  ScopedRegKey() = default;
  ~ScopedRegKey() {
    if (key_) RegCloseKey(key_);
  }
  ScopedRegKey(const ScopedRegKey&) = delete;
  ScopedRegKey& operator=(const ScopedRegKey&) = delete;

  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// Releases a window's DC and puts back the font that was selected into it.
class ScopedWindowDC {
 public:
  explicit ScopedWindowDC(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
  ~ScopedWindowDC() {
    if (old_) SelectObject(dc_, old_);
    if (dc_) ReleaseDC(hwnd_, dc_);
  }
  ScopedWindowDC(const ScopedWindowDC&) = delete;
  ScopedWindowDC& operator=(const ScopedWindowDC&) = delete;

  HDC get() const { return dc_; }
  void SelectFont(HFONT font) {
    if (!dc_ || !font) return;
    HGDIOBJ prev = SelectObject(dc_, font);
    if (!old_) old_ = prev;
  }

 private:
  HWND hwnd_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

}  // namespace ui
