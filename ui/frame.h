// The main frame: caption, menu, accelerators and icon from one resource id, the view filling
// its client area above an optional status bar, and command routing view -> document ->
// frame -> application. Menu items of commands that nothing handles are greyed when their
// pop-up opens; the status bar's message pane shows the highlighted item's prompt.
//
//   class CMyFrame : public ui::FrameWnd {
//     int OnCreate(CREATESTRUCTA* cs) override {
//       if (ui::FrameWnd::OnCreate(cs) == -1) return -1;    // makes the view
//       if (!m_bar.Create(this, WS_CHILD | WS_VISIBLE | ui::kBarAlignBottom | ui::kBarBorderTop,
//                         IDW_STATUS_BAR)) return -1;
//       return m_bar.SetIndicators(kIds, 5) ? 0 : -1;
//     }
//     ui::StatusBar m_bar;
//   };
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "ui/ids.h"
#include "ui/runtime_class.h"
#include "ui/wnd.h"

namespace ui {

class App;
class Document;
class FrameWnd;
class View;

// The status bar's alignment bits, in the low word of its style as a control bar takes them.
constexpr DWORD kBarAlignBottom = 0x8000;
constexpr DWORD kBarBorderTop = 0x0200;

// A status bar (COMCTL32) whose panes show indicator strings.
class StatusBar {
 public:
  StatusBar() = default;
  ~StatusBar();
  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;

  // style: window style bits (high word) and the bar's alignment bits (kBarAlignBottom,
  // kBarBorderTop).
  bool Create(FrameWnd* parent, DWORD style, UINT id);
  // ids[i] == 0 is the message pane (stretching); any other id names the pane's string.
  bool SetIndicators(const UINT* ids, int count);

  HWND hwnd() const { return hwnd_; }
  void SetPaneText(int pane, const std::string& text);
  // Each lock-key pane shows its text only while its key is on.
  void UpdateIndicators();
  void Layout(int clientWidth);

 private:
  HWND hwnd_ = nullptr;
  std::vector<UINT> ids_;
  std::vector<std::string> texts_;    // each pane's indicator text
  std::vector<std::string> shown_;    // what each pane shows now
  std::vector<int> widths_;
};

// What the frame is made with.
struct CreateContext {
  Document* document;
  RuntimeClass<View> viewClass;
  // The application: commands nobody else takes go to it, and it opens handed-over files.
  // Null for a frame of its own.
  App* app;
};

class FrameWnd : public Wnd {
 public:
  FrameWnd() = default;
  ~FrameWnd() override;

  // className: the window class (a running instance is found by it); title: the
  // application's title, the caption's last part and the caption of the frame's messages.
  bool LoadFrame(UINT resourceId, const std::string& className, const std::string& title,
                 const CreateContext& context);
  View* active_view() const { return view_; }
  App* app() const { return context_.app; }

  bool OnCmdMsg(UINT id, CmdUI* update) override;
  // Accelerators and the view's dialog keys; true when the message was consumed.
  bool PreTranslateMessage(MSG* msg);
  void OnIdleUpdate();
  void OnUpdateFrameTitle();
  void RecalcLayout();
  void SetMessageText(UINT stringId);
  void SetMessageText(const std::string& text);
  void set_status_bar(StatusBar* bar) { statusBar_ = bar; }

  void OnViewStatusBar();
  void OnUpdateViewStatusBar(CmdUI* update);

 protected:
  virtual int OnCreate(CREATESTRUCTA* cs);
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnInitMenuPopup(HMENU popup);
  void OnMenuSelect(UINT item, UINT flags, HMENU menu);
  bool ExecuteCommand(UINT id);
  bool TakesHandedOverFiles();
  void OnCopyData(const COPYDATASTRUCT* data);
  void OnWindowGone() override;

  CreateContext context_ = {};
  View* view_ = nullptr;  // owned: created in OnCreate, deleted with the frame
  StatusBar* statusBar_ = nullptr;
  HACCEL accel_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  UINT messageId_ = IDS_IDLE_MESSAGE;  // the message pane's string, 0 for none
  std::vector<std::string> handedOver_;
  bool closing_ = false;  // closed, or the session has ended
};

}  // namespace ui
