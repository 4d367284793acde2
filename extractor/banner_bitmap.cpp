// The format-1 stub's banner picture: bitmap 103, as it is stored.
#include "extractor/extractor.h"

namespace ostrel {

HDC ShowBannerPicture(HWND* shown) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  HBITMAP picture = LoadBitmapA(instance, MAKEINTRESOURCEA(103));
  BITMAP size = {};
  GetObjectA(picture, sizeof size, &size);
  HWND window = ShowBannerWindow(size.bmWidth, size.bmHeight);
  HDC surface = GetDC(window);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(memory, picture);
  BitBlt(surface, 0, 0, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
  DeleteObject(picture);
  SetBkMode(surface, TRANSPARENT);
  *shown = window;
  return surface;
}

}  // namespace ostrel
