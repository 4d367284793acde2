#include "ui/frame.h"

#include <commctrl.h>

#include "ui/app.h"
#include "ui/doc.h"
#include "ui/hand_over.h"
#include "ui/handle.h"
#include "ui/message.h"
#include "ui/strings.h"
#include "ui/view.h"

namespace ui {

namespace {

// The low word holds control-bar bits (kBarAlignBottom, kBarBorderTop); the status control
// has no styles of its own there, and the frame places the bar at its bottom.
constexpr DWORD kBarStyleBits = 0xFFFF;

// System commands (SC_SIZE to SC_CONTEXTHELP and their variants) and the mask of the part
// that numbers their prompts.
constexpr UINT kSystemCommandFirst = SC_SIZE;      // 0xF000
constexpr UINT kSystemCommandEnd = 0xF1F0;
constexpr UINT kSystemCommandIndexMask = 0x0FF0;
// WM_MENUSELECT's flags and menu when the menu has closed.
constexpr UINT kMenuClosedFlags = 0xFFFF;

// The message-pane string of a menu item: the prompt before the '\n'.
std::string PromptOf(UINT id) {
  std::string s = LoadResString(id);
  size_t nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(0, nl);
}

// The string shown while a system-menu command is highlighted.
UINT SystemCommandPrompt(UINT sc) {
  return IDS_SC_FIRST + ((sc & kSystemCommandIndexMask) >> 4);
}

bool KeyIsOn(int vk) { return (GetKeyState(vk) & 1) != 0; }

}  // namespace

// ---- status bar ---------------------------------------------------------------------------

StatusBar::~StatusBar() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

bool StatusBar::Create(FrameWnd* parent, DWORD style, UINT id) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  if (!parent || !parent->hwnd()) return false;
  // The alignment bits tell the frame where the bar goes; the bar does not place itself.
  DWORD windowStyle = (style & ~kBarStyleBits) | CCS_NOPARENTALIGN | CCS_NOMOVEY |
                      CCS_NODIVIDER | CCS_NORESIZE;
  if (GetWindowLongA(parent->hwnd(), GWL_STYLE) & WS_THICKFRAME) windowStyle |= SBARS_SIZEGRIP;
  hwnd_ = CreateWindowExA(0, STATUSCLASSNAMEA, "", windowStyle | (style & kBarStyleBits), 0, 0,
                          0, 0, parent->hwnd(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                          GetModuleHandleA(nullptr), nullptr);
  if (!hwnd_) return false;
  parent->set_status_bar(this);
  return true;
}

bool StatusBar::SetIndicators(const UINT* ids, int count) {
  if (!hwnd_ || count <= 0 || count > 255) return false;
  ids_.assign(ids, ids + count);
  texts_.assign(static_cast<size_t>(count), std::string());
  shown_.assign(static_cast<size_t>(count), std::string("\x01"));  // nothing shown yet
  widths_.assign(static_cast<size_t>(count), 0);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(hwnd_, WM_GETFONT, 0, 0));
  if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  ScopedGetDC dc(hwnd_);
  if (!dc.get()) return false;
  ScopedSelectObject selected(dc.get(), font);
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    if (ids[i] == 0) continue;
    texts_[i] = LoadResString(ids[i]);
    if (texts_[i].empty()) ok = false;  // an indicator without its string
    SIZE extent = {0, 0};
    GetTextExtentPoint32A(dc.get(), texts_[i].c_str(), static_cast<int>(texts_[i].size()),
                          &extent);
    widths_[i] = extent.cx + 2 * GetSystemMetrics(SM_CXEDGE) + 8;
  }
  RECT rc;
  GetClientRect(GetParent(hwnd_), &rc);
  Layout(rc.right - rc.left);
  UpdateIndicators();
  return ok;
}

void StatusBar::Layout(int clientWidth) {
  if (!hwnd_ || ids_.empty()) return;
  // Panes stand right-aligned (left of the size grip); the message pane takes what is left.
  int right = clientWidth;
  if (GetWindowLongA(hwnd_, GWL_STYLE) & SBARS_SIZEGRIP) right -= GetSystemMetrics(SM_CXVSCROLL);
  std::vector<int> edges(ids_.size());
  edges.back() = -1;
  for (size_t i = ids_.size() - 1; i >= 1; --i) {
    right -= widths_[i];
    edges[i - 1] = right < 0 ? 0 : right;
  }
  SendMessageA(hwnd_, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
}

void StatusBar::SetPaneText(int pane, const std::string& text) {
  if (!hwnd_ || pane < 0 || static_cast<size_t>(pane) >= shown_.size()) return;
  if (shown_[pane] == text) return;  // no repaint when nothing changed
  shown_[pane] = text;
  WPARAM type = ids_[pane] == 0 ? SBT_NOBORDERS : 0;
  SendMessageA(hwnd_, SB_SETTEXTA, static_cast<WPARAM>(pane) | type,
               reinterpret_cast<LPARAM>(text.c_str()));
}

void StatusBar::UpdateIndicators() {
  for (size_t i = 0; i < ids_.size(); ++i) {
    int vk = 0;
    switch (ids_[i]) {
      case ID_INDICATOR_CAPS: vk = VK_CAPITAL; break;
      case ID_INDICATOR_NUM: vk = VK_NUMLOCK; break;
      case ID_INDICATOR_SCRL: vk = VK_SCROLL; break;
      case ID_INDICATOR_KANA: vk = VK_KANA; break;
      default: continue;
    }
    SetPaneText(static_cast<int>(i), KeyIsOn(vk) ? texts_[i] : std::string());
  }
}

// ---- frame ------------------------------------------------------------------------------

FrameWnd::~FrameWnd() {
  if (hwnd_) {
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
  delete view_;
  if (icon_) DestroyIcon(icon_);
}

bool FrameWnd::LoadFrame(UINT resourceId, const std::string& className,
                         const std::string& title, const CreateContext& context) {
  context_ = context;
  appTitle_ = title;
  HINSTANCE inst = GetModuleHandleA(nullptr);
  icon_ = static_cast<HICON>(LoadImageA(inst, MAKEINTRESOURCEA(resourceId), IMAGE_ICON, 0, 0,
                                        LR_DEFAULTSIZE | LR_SHARED));
  RegisterWindowClass(className.c_str(), icon_, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1),
                      CS_DBLCLKS);
  menu_ = LoadResMenu(resourceId);
  accel_ = LoadAcceleratorsA(inst, MAKEINTRESOURCEA(resourceId));
  if (!CreateEx(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, menu_)) {
    if (menu_ && !hwnd_) DestroyMenu(menu_);
    menu_ = nullptr;
    return false;
  }
  return true;
}

int FrameWnd::OnCreate(CREATESTRUCTA* /*cs*/) {
  View* view = context_.viewClass.create ? context_.viewClass.create() : nullptr;
  if (!view) return -1;
  if (!view->Create(this, context_.document)) {
    delete view;
    return -1;
  }
  view_ = view;
  if (context_.document) context_.document->set_view(view);
  return 0;
}

void FrameWnd::OnWindowGone() {
  if (context_.document && context_.document->first_view() == view_) {
    context_.document->set_view(nullptr);
  }
}

void FrameWnd::RecalcLayout() {
  if (!hwnd_) return;
  RECT rc;
  GetClientRect(hwnd_, &rc);
  int bottom = rc.bottom;
  if (statusBar_ && statusBar_->hwnd() && IsWindowVisible(statusBar_->hwnd())) {
    RECT bar;
    GetWindowRect(statusBar_->hwnd(), &bar);
    int h = bar.bottom - bar.top;
    if (h <= 0) {
      // Not placed yet: the bar's own height for its font.
      SendMessageA(statusBar_->hwnd(), WM_SIZE, 0, 0);
      GetWindowRect(statusBar_->hwnd(), &bar);
      h = bar.bottom - bar.top;
      if (h <= 0) h = GetSystemMetrics(SM_CYMENU) + 4;
    }
    bottom = rc.bottom - h;
    if (bottom < 0) bottom = 0;
    MoveWindow(statusBar_->hwnd(), 0, bottom, rc.right, h, TRUE);
    statusBar_->Layout(rc.right);
  }
  if (view_ && view_->hwnd()) MoveWindow(view_->hwnd(), 0, 0, rc.right, bottom, TRUE);
}

void FrameWnd::OnUpdateFrameTitle() {
  if (!hwnd_) return;
  std::string title = appTitle_;
  Document* doc = context_.document;
  if (doc && !doc->title().empty()) title = doc->title() + " - " + title;
  SetWindowTextA(hwnd_, title.c_str());
}

bool FrameWnd::OnCmdMsg(UINT id, CmdUI* update) {
  static const CommandEntry<FrameWnd> kMap[] = {
      {ID_VIEW_STATUS_BAR, ID_VIEW_STATUS_BAR, &FrameWnd::OnViewStatusBar, nullptr,
       &FrameWnd::OnUpdateViewStatusBar},
  };
  if (view_ && view_->OnCmdMsg(id, update)) return true;
  if (RouteCommand(this, kMap, id, update)) return true;
  return context_.app && context_.app->OnCmdMsg(id, update);
}

void FrameWnd::OnViewStatusBar() {
  if (!statusBar_ || !statusBar_->hwnd()) return;
  bool visible = IsWindowVisible(statusBar_->hwnd()) != 0;
  ShowWindow(statusBar_->hwnd(), visible ? SW_HIDE : SW_SHOWNA);
  RecalcLayout();
}

void FrameWnd::OnUpdateViewStatusBar(CmdUI* update) {
  bool have = statusBar_ && statusBar_->hwnd();
  update->Enable(have);
  update->SetCheck(have && (GetWindowLongA(statusBar_->hwnd(), GWL_STYLE) & WS_VISIBLE));
}

bool FrameWnd::ExecuteCommand(UINT id) {
  CmdUI state(id);
  if (!OnCmdMsg(id, &state) || !state.enabled()) return false;  // nobody, or disabled
  return OnCmdMsg(id, nullptr);
}

bool FrameWnd::PreTranslateMessage(MSG* msg) {
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
    // Editing keys reach a focused edit field even where an accelerator names them.
    bool editKey = false;
    HWND focus = GetFocus();
    char cls[16] = {};
    if (focus && GetClassNameA(focus, cls, sizeof cls) && lstrcmpiA(cls, "Edit") == 0) {
      bool ctrl = GetKeyState(VK_CONTROL) < 0;
      bool shift = GetKeyState(VK_SHIFT) < 0;
      bool alt = GetKeyState(VK_MENU) < 0;
      WPARAM vk = msg->wParam;
      if (msg->message == WM_KEYDOWN && ctrl && !shift && !alt &&
          (vk == 'Z' || vk == 'X' || vk == 'C' || vk == 'V' || vk == VK_INSERT)) {
        editKey = true;
      } else if (msg->message == WM_KEYDOWN && shift && !ctrl && !alt &&
                 (vk == VK_DELETE || vk == VK_INSERT)) {
        editKey = true;
      } else if (msg->message == WM_SYSKEYDOWN && alt && !ctrl && !shift && vk == VK_BACK) {
        // Not every edit control undoes on Alt+Backspace by itself (Wine's looks at the
        // wrong bit of the key data): the field is told to undo here. The default handling
        // still sees the key, so that releasing Alt afterwards does not open the menu.
        SendMessageA(focus, EM_UNDO, 0, 0);
        DefWindowProcA(focus, msg->message, msg->wParam, msg->lParam);
        return true;
      }
    }
    if (!editKey && accel_ && TranslateAcceleratorA(hwnd_, accel_, msg)) return true;
  }
  return view_ && view_->PreTranslateMessage(msg);
}

void FrameWnd::OnIdleUpdate() {
  if (statusBar_) {
    statusBar_->UpdateIndicators();
    if (messageId_ == IDS_IDLE_MESSAGE) SetMessageText(IDS_IDLE_MESSAGE);
  }
}

void FrameWnd::SetMessageText(UINT stringId) {
  messageId_ = stringId;
  SetMessageText(stringId ? PromptOf(stringId) : std::string());
}

void FrameWnd::SetMessageText(const std::string& text) {
  if (statusBar_) statusBar_->SetPaneText(0, text);
}

void FrameWnd::OnInitMenuPopup(HMENU popup) {
  int count = GetMenuItemCount(popup);
  // The recent-file list rewrites its items first; then every item gets its state.
  for (int i = 0; i < count; ++i) {
    UINT id = GetMenuItemID(popup, i);
    if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) {
      CmdUI state(id);
      state.menu = popup;
      OnCmdMsg(id, &state);
      break;
    }
  }
  count = GetMenuItemCount(popup);
  for (int i = 0; i < count; ++i) {
    UINT id = GetMenuItemID(popup, i);
    if (id == 0 || id == static_cast<UINT>(-1)) continue;  // separator or pop-up
    CmdUI state(id);
    bool handled = OnCmdMsg(id, &state);
    bool enabled = handled && state.enabled();
    EnableMenuItem(popup, i, MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
    if (state.check_set()) {
      CheckMenuItem(popup, i, MF_BYPOSITION | (state.checked() ? MF_CHECKED : MF_UNCHECKED));
    }
  }
}

void FrameWnd::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
  if (flags == kMenuClosedFlags && menu == nullptr) {
    SetMessageText(IDS_IDLE_MESSAGE);  // the menu has closed
  } else if (item == 0 || (flags & (MF_SEPARATOR | MF_POPUP))) {
    SetMessageText(0u);
  } else if (item >= kSystemCommandFirst && item < kSystemCommandEnd) {
    SetMessageText(SystemCommandPrompt(item));
  } else {
    SetMessageText(item);
  }
}

// A file is taken only by the main window of an application that is running and not closing:
// one still starting may yet fail and end, and a closing one would take the file along.
bool FrameWnd::TakesHandedOverFiles() {
  App* app = context_.app;
  if (!app || !app->running() || app->main_frame() != this || closing_) return false;
  MSG queued;
  return !PeekMessageA(&queued, hwnd_, WM_CLOSE, WM_CLOSE, PM_NOREMOVE);  // a close waits
}

void FrameWnd::OnCopyData(const COPYDATASTRUCT* data) {
  const char* bytes = static_cast<const char*>(data->lpData);
  std::string path(bytes, data->cbData);
  size_t nul = path.find('\0');
  if (nul != std::string::npos) path.resize(nul);
  handedOver_.push_back(path);
  PostMessageA(hwnd_, WM_UI_OPEN_HANDED_OVER, 0, 0);
}

LRESULT FrameWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return OnCreate(reinterpret_cast<CREATESTRUCTA*>(lParam));
    case WM_SIZE:
      RecalcLayout();
      return 0;
    case WM_COMMAND:
      // Menu items, accelerators and control clicks forwarded by the view.
      if (HIWORD(wParam) == 0 || HIWORD(wParam) == 1) {
        if (ExecuteCommand(LOWORD(wParam))) return 0;
      }
      break;
    case WM_INITMENUPOPUP:
      if (!HIWORD(lParam)) OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
      return 0;
    case WM_MENUSELECT:
      OnMenuSelect(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
      return 0;
    case WM_EXITMENULOOP:
      SetMessageText(IDS_IDLE_MESSAGE);
      break;
    case WM_SETFOCUS:
      if (view_ && view_->hwnd()) view_->RestoreFocus();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE && view_) view_->SaveFocus();
      break;
    case WM_COPYDATA: {
      const COPYDATASTRUCT* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (!data || data->dwData != UI_COPYDATA_OPEN_FILE || !data->lpData || data->cbData == 0) {
        return FALSE;
      }
      if (!TakesHandedOverFiles()) return FALSE;
      OnCopyData(data);
      return UI_COPYDATA_TAKEN;
    }
    case WM_UI_OPEN_HANDED_OVER:
      while (!handedOver_.empty()) {
        std::string path = handedOver_.front();
        handedOver_.erase(handedOver_.begin());
        if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
        SetForegroundWindow(hwnd_);
        if (context_.app) context_.app->OpenDocumentFile(path);
      }
      return 0;
    case WM_CLOSE:
      closing_ = true;
      DestroyWindow(hwnd_);
      return 0;
    case WM_ENDSESSION:
      // The session ends with the process, past the message loop: the exit work (the
      // recent-file list into the profile) is done now.
      if (wParam) closing_ = true;
      if (wParam && context_.app && context_.app->main_frame() == this) {
        context_.app->ExitInstance();
      }
      return 0;
    case WM_DESTROY:
      if (context_.app && context_.app->main_frame() == this) PostQuitMessage(0);
      return 0;
  }
  return Default(msg, wParam, lParam);
}

}  // namespace ui
