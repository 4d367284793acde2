// The banner: bitmap 103 in a borderless window centred on the screen, and the wait after its
// text is drawn (ShowBannerOf in text_calls.h draws it). No message is ever handled.
#include "extractor/extractor.h"

// The linker's name for the start of the program's image: its instance.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ostrel {

HDC ShowBannerPicture(HWND* shown) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  HBITMAP picture = LoadBitmapA(instance, MAKEINTRESOURCEA(103));
  BITMAP size = {};
  GetObjectA(picture, sizeof size, &size);
  // Signed division truncates toward zero: a screen narrower than the picture gives x < 0.
  int x = (GetSystemMetrics(SM_CXSCREEN) - size.bmWidth) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - size.bmHeight) / 2;

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "OstrelWindowClass";
  RegisterClassA(&windowClass);  // fails harmlessly on a second call
  HWND window = CreateWindowExA(0, "OstrelWindowClass", "OSTREL", WS_POPUP | WS_VISIBLE, x, y,
                                size.bmWidth, size.bmHeight, nullptr, nullptr, instance,
                                nullptr);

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

void WaitShown(DWORD milliseconds) {
  // Waits like Sleep, dispatching nothing, but lets the window system show the drawing. The
  // wait may end before its time (under Wine it does): it is taken again for what is left
  // until the deadline has passed. The tick count wraps; the difference does not.
  const DWORD start = GetTickCount();
  for (DWORD passed = 0; passed < milliseconds; passed = GetTickCount() - start) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - passed, 0);
  }
}

}  // namespace ostrel
