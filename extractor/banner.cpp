// The banner: bitmap 103 in a borderless window centred on the screen, one line of text drawn
// twice over it (one pixel apart: heavier strokes), then a wait. No message is ever handled.
#include "extractor.h"

namespace ostrel {

void ShowBanner(const char* text, DWORD milliseconds) {
  HBITMAP picture = LoadBitmapA(g_instance, MAKEINTRESOURCEA(103));
  BITMAP size = {};
  GetObjectA(picture, sizeof size, &size);
  // Signed division truncates toward zero: a screen narrower than the picture gives x < 0.
  int x = (GetSystemMetrics(SM_CXSCREEN) - size.bmWidth) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - size.bmHeight) / 2;

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = g_instance;
  windowClass.lpszClassName = "OstrelWindowClass";
  RegisterClassA(&windowClass);  // fails harmlessly on a second call
  HWND window = CreateWindowExA(0, "OstrelWindowClass", "OSTREL", WS_POPUP | WS_VISIBLE, x, y,
                                size.bmWidth, size.bmHeight, nullptr, nullptr, g_instance,
                                nullptr);

  HDC surface = GetDC(window);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(memory, picture);
  BitBlt(surface, 0, 0, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
  DeleteObject(picture);

  char line[kPathBufferSize];
  lstrcpynA(line, text, sizeof line);  // a longer text is cut to 255 bytes
  int length = lstrlenA(line);
  SetBkMode(surface, TRANSPARENT);
  TextOutA(surface, 20, 38, line, length);
  TextOutA(surface, 21, 38, line, length);
  ReleaseDC(window, surface);

  // Waits like Sleep, dispatching nothing, but lets the window system show the drawing.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, 0);
}

}  // namespace ostrel
