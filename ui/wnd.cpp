#include "ui/wnd.h"

#include "ui/message.h"
#include "ui/strings.h"

namespace ui {

Wnd::~Wnd() {
  if (hwnd_) {
    // With the pointer cleared first, the messages sent by DestroyWindow go to DefWindowProcA and
    // not to an object whose derived part is already destroyed. OnWindowGone is therefore not
    // called on this path.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

void Wnd::RegisterWindowClass(const char* className, HICON icon, HBRUSH background, UINT style) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof(wc);
  HINSTANCE inst = GetModuleHandleA(nullptr);
  // The first registration of a name wins: a later call with another icon, brush or style changes
  // nothing.
  if (GetClassInfoExA(inst, className, &wc)) return;
  wc.cbSize = sizeof(wc);
  wc.style = style;
  wc.lpfnWndProc = &Wnd::StaticProc;
  wc.hInstance = inst;
  wc.hIcon = icon;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = background;
  wc.lpszClassName = className;
  RegisterClassExA(&wc);
}

bool Wnd::CreateEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                   int y, int width, int height, HWND parent, HMENU menuOrId) {
  HWND h = CreateWindowExA(exStyle, className, title, style, x, y, width, height, parent,
                           menuOrId, GetModuleHandleA(nullptr), this);
  // StaticProc sets hwnd_ at WM_NCCREATE, so the comparison confirms that the new window is bound
  // to this object.
  return h != nullptr && hwnd_ == h;
}

LRESULT Wnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  return Default(msg, wParam, lParam);
}

LRESULT Wnd::Default(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd_, msg, wParam, lParam);
}

LRESULT CALLBACK Wnd::StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wnd* self;
  // Messages before this one, such as WM_GETMINMAXINFO, find no object and get the default
  // handling.
  if (msg == WM_NCCREATE) {
    self = static_cast<Wnd*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<Wnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcA(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  try {
    result = self->WindowProc(msg, wParam, lParam);
  } catch (...) {
    // Nothing may unwind through the system's code; the message counts as handled.
    ReportCaughtError(hwnd, self->appTitle_);
  }
  // Detached only after WindowProc has run, so that the handler still has its hwnd_. Nothing
  // touches self after OnWindowGone.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->OnWindowGone();
  }
  return result;
}

namespace {

// Centres a window over its owner (or the work area when it has no visible owner), kept
// inside the work area.
void CenterOverOwner(HWND hwnd) {
  RECT area;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  RECT reference = area;
  HWND owner = GetWindow(hwnd, GW_OWNER);
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &reference);
  RECT box;
  GetWindowRect(hwnd, &box);
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  // An owner from 100 to 500 and a box 200 wide give x = 100 + (400 - 200) / 2 = 200.
  int x = reference.left + (reference.right - reference.left - width) / 2;
  int y = reference.top + (reference.bottom - reference.top - height) / 2;
  if (x + width > area.right) x = area.right - width;
  if (y + height > area.bottom) y = area.bottom - height;
  // Left and top are corrected last, so a box larger than the work area keeps its upper left
  // corner in sight.
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

INT_PTR Dialog::DoModal(HWND owner, const std::string& appTitle) {
  appTitle_ = appTitle;
  const DLGTEMPLATE* box = ResDialogTemplate(templateId_);
  if (!box) return -1;  // as DialogBoxParam answers for a template it cannot find
  return DialogBoxIndirectParamA(GetModuleHandleA(nullptr), box, owner, &Dialog::StaticProc,
                                 reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK Dialog::StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dialog* self;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lParam);
    self->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
  } else {
    self = reinterpret_cast<Dialog*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  }
  if (!self) return FALSE;
  try {
    switch (msg) {
      case WM_INITDIALOG: {
        RECT before;
        GetWindowRect(hwnd, &before);
        BOOL result = self->OnInitDialog();
        RECT after;
        GetWindowRect(hwnd, &after);
        // A box that did not place itself stands centred over its owner, as users expect.
        if (before.left == after.left && before.top == after.top) CenterOverOwner(hwnd);
        return result;
      }
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
          self->OnOK();
          return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
          self->OnCancel();
          return TRUE;
        }
        break;
      case WM_NCDESTROY:
        // After DoModal returns, hwnd() is null again.
        self->hwnd_ = nullptr;
        break;
    }
  } catch (...) {
    ReportCaughtError(hwnd, self->appTitle_);
  }
  return FALSE;
}

}  // namespace ui
