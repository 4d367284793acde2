// The banner: a picture in a borderless window centred on the screen, and the wait after its
// text is drawn (ShowBannerOf in text_calls.h draws it). No message is ever handled. Each stub
// draws its own picture into the window (banner_bitmap.cpp, banner_packed.cpp).
#include "extractor/extractor.h"

namespace ostrel {

HWND ShowBannerWindow(int width, int height) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  // Signed division truncates toward zero: a screen narrower than the picture gives x < 0.
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "OstrelWindowClass";
  RegisterClassA(&windowClass);  // fails harmlessly on a second call
  return CreateWindowExA(0, "OstrelWindowClass", "OSTREL", WS_POPUP | WS_VISIBLE, x, y, width,
                         height, nullptr, nullptr, instance, nullptr);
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
