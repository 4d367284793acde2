#include "ui/view.h"

#include <vector>

#include "ui/doc.h"
#include "ui/format.h"
#include "ui/frame.h"
#include "ui/ids.h"
#include "ui/message.h"
#include "ui/strings.h"
#include "ui/texts.h"

namespace ui {

namespace {
constexpr char kViewClass[] = "uiView";
}

// ---- view -------------------------------------------------------------------------------

bool View::Create(FrameWnd* frame, Document* document) {
  // These are set before CreateEx because messages reach WindowProc while the window is still
  // being created, and an error caught then is captioned with appTitle_.
  document_ = document;
  app_ = frame->app();
  appTitle_ = frame->app_title();
  RegisterWindowClass(kViewClass, nullptr, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1),
                      CS_DBLCLKS);
  return CreateEx(WS_EX_CLIENTEDGE, kViewClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                  0, 0, 0, frame->hwnd(),
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDW_FIRST_PANE)));
}

bool View::OnCmdMsg(UINT id, CmdUI* update) {
  return document_ && document_->OnCmdMsg(id, update);
}

LRESULT View::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  return Default(msg, wParam, lParam);
}

// ---- form view ----------------------------------------------------------------------------

bool FormView::Create(FrameWnd* frame, Document* document) {
  if (!View::Create(frame, document)) return false;
  const DLGTEMPLATE* form = ResDialogTemplate(templateId_);
  if (!form) return false;
  form_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), form, hwnd_, &FormView::FormProc,
                                     reinterpret_cast<LPARAM>(this));
  if (!form_) return false;
  RECT rc;
  GetWindowRect(form_, &rc);
  formSize_.cx = rc.right - rc.left;
  formSize_.cy = rc.bottom - rc.top;
  SetWindowPos(form_, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  ShowWindow(form_, SW_SHOWNA);
  return true;
}

void FormView::OnInitialUpdate() { UpdateData(Exchange::kFillFields); }

bool FormView::UpdateData(Exchange direction) {
  DataExchange dx(*this, direction);
  DoDataExchange(&dx);
  return !dx.failed();
}

void FormView::SetFieldText(int id, const std::string& text) {
  SetDlgItemTextA(form_, id, text.c_str());
}

std::string FormView::GetFieldText(int id) {
  HWND field = GetDlgItem(form_, id);
  if (!field) return std::string();
  int n = GetWindowTextLengthA(field);
  if (n <= 0) return std::string();
  // GetWindowTextLengthA may report more than the text holds, so the count actually copied sets
  // the string's length.
  std::vector<char> buf(static_cast<size_t>(n) + 2);
  int got = GetWindowTextA(field, buf.data(), static_cast<int>(buf.size()));
  return std::string(buf.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

void FormView::SetFieldLimit(int id, size_t maxBytes) {
  SendDlgItemMessageA(form_, id, EM_LIMITTEXT, maxBytes, 0);
}

void FormView::ReportTooLong(int id, size_t maxBytes) {
  ShowMessage(MessageOwnerOf(hwnd_), appTitle_,
              Format(UiTexts().tooLong, static_cast<unsigned>(maxBytes)), MB_OK | MB_ICONEXCLAMATION);
  HWND field = GetDlgItem(form_, id);
  if (!field) return;
  SetFocus(field);
  SendMessageA(field, EM_SETSEL, 0, -1);
  savedFocus_ = field;
}

bool FormView::PreTranslateMessage(MSG* msg) {
  if (!form_) return false;
  // Messages for windows outside the form must not be taken as its dialog keys. True from the next
  // call means the message is already processed and needs no dispatch.
  if (msg->hwnd != form_ && !IsChild(form_, msg->hwnd)) return false;
  return IsDialogMessageA(form_, msg) != 0;
}

void FormView::SaveFocus() {
  HWND focus = GetFocus();
  // When the focus is outside the form, the control saved earlier stays remembered.
  if (focus && IsChild(form_, focus)) savedFocus_ = focus;
}

void FormView::RestoreFocus() {
  if (!form_) return;
  // The saved control may have been destroyed since; then the first tab stop gets the focus, or
  // the form itself when it has none.
  HWND target = savedFocus_ && IsWindow(savedFocus_) && IsChild(form_, savedFocus_)
                    ? savedFocus_
                    : GetNextDlgTabItem(form_, nullptr, FALSE);
  SetFocus(target ? target : form_);
}

void FormView::UpdateScrollBars() {
  RECT rc;
  GetClientRect(hwnd_, &rc);
  for (int bar : {SB_HORZ, SB_VERT}) {
    int page = bar == SB_HORZ ? rc.right : rc.bottom;
    int size = bar == SB_HORZ ? formSize_.cx : formSize_.cy;
    LONG& pos = bar == SB_HORZ ? scroll_.x : scroll_.y;
    // The upper limit comes first and zero last: a form of 200 in a page of 300 gives -100, then
    // 0.
    if (pos > size - page) pos = size - page;
    if (pos < 0) pos = 0;
    SCROLLINFO si = {};
    si.cbSize = sizeof si;
    si.fMask = SIF_PAGE | SIF_RANGE | SIF_POS;
    si.nMin = 0;
    // The range is inclusive, hence size - 1: a form of 500 in a page of 300 has nMax 499, and its
    // last position is 499 - 300 + 1 = 200. When all fits, range and page are 0.
    si.nMax = size > page ? size - 1 : 0;
    si.nPage = size > page ? static_cast<UINT>(page) : 0;
    si.nPos = pos;
    SetScrollInfo(hwnd_, bar, &si, TRUE);
  }
  // The form moves against the scroll position: at 200 its top stands at -200 in the view.
  SetWindowPos(form_, nullptr, -scroll_.x, -scroll_.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Computes the wanted position only; UpdateScrollBars brings it into range. SB_BOTTOM, for
// instance, asks for 499 in a form of 500 and ends at 200 with a page of 300.
void FormView::Scroll(int bar, UINT request) {
  SCROLLINFO si = {};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  GetScrollInfo(hwnd_, bar, &si);
  int pos = si.nPos;
  const int line = 10;  // pixels per arrow click
  switch (request) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
    case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
    case SB_THUMBTRACK:
    // nTrackPos holds the full 32-bit position, where the message itself carries only 16 bits.
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = si.nMin; break;
    case SB_BOTTOM: pos = si.nMax; break;
    default: return;
  }
  (bar == SB_HORZ ? scroll_.x : scroll_.y) = pos;
  UpdateScrollBars();
}

LRESULT FormView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE:
      // WM_SIZE can arrive during View::Create, before the form exists.
      if (form_) UpdateScrollBars();
      return 0;
    case WM_HSCROLL:
      Scroll(SB_HORZ, LOWORD(wParam));
      return 0;
    case WM_VSCROLL:
      Scroll(SB_VERT, LOWORD(wParam));
      return 0;
    case WM_SETFOCUS:
      RestoreFocus();
      return 0;
  }
  return View::WindowProc(msg, wParam, lParam);
}

INT_PTR CALLBACK FormView::FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  FormView* self;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<FormView*>(lParam);
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    return FALSE;  // the frame gives the focus when it is activated
  }
  self = reinterpret_cast<FormView*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  // Messages that precede WM_INITDIALOG, such as WM_SETFONT, find no object yet.
  if (!self) return FALSE;
  try {
    if (msg == WM_COMMAND && (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == 1)) {
      // A button of the form: the view's map first, then its document's; the frame and
      // the application see the command when nothing here takes it.
      UINT id = LOWORD(wParam);
      // The first call only asks, the second carries out. A disabled command ends here and is not
      // offered to the frame.
      CmdUI state(id);
      if (self->OnCmdMsg(id, &state)) {
        if (state.enabled()) self->OnCmdMsg(id, nullptr);
        return TRUE;
      }
      HWND frame = GetParent(self->hwnd_);
      if (frame) SendMessageA(frame, WM_COMMAND, wParam, 0);
      return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) return TRUE;  // Escape: nothing
  } catch (...) {
    ReportCaughtError(hwnd, self->appTitle_);
  }
  return FALSE;
}

}  // namespace ui
