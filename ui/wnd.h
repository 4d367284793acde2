// Windows of the framework: a C++ object per window, messages handed to a virtual
// WindowProc, and commands routed by id through small command maps.
//
//   class MyWnd : public ui::Wnd {
//     bool OnCmdMsg(UINT id, ui::CmdUI* update) override {
//       static const ui::CommandEntry<MyWnd> kMap[] = {{ID_X, ID_X, &MyWnd::OnX}};
//       return ui::RouteCommand(this, kMap, id, update) || ui::Wnd::OnCmdMsg(id, update);
//     }
//   };
//
// A window knows the application's title, for the caption of the messages it shows; nothing
// of the application is fetched from here: the maker passes what a window needs.
//
// OnCmdMsg with update == nullptr carries the command out; with an update record it only
// says whether someone handles the id (and lets an update handler set the item's state).
// A command that nothing handles is shown disabled.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// The state of one command's menu item (or other user-interface element) being updated.
class CmdUI {
 public:
  explicit CmdUI(UINT id) : id_(id) {}
  UINT id() const { return id_; }

  void Enable(bool on = true) { enabled_ = on; }
  void SetCheck(bool on) { checked_ = on; checkSet_ = true; }

  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }
  bool check_set() const { return checkSet_; }

  // The menu being updated, when the update comes from a menu (the recent-file list
  // rewrites its items there).
  HMENU menu = nullptr;

 private:
  UINT id_;
  bool enabled_ = true;
  bool checked_ = false;
  bool checkSet_ = false;
};

template <class T>
struct CommandEntry {
  UINT first;
  UINT last;
  void (T::*handler)();                 // or
  void (T::*rangeHandler)(UINT) = nullptr;
  void (T::*update)(CmdUI*) = nullptr;  // optional: sets the item's state
};

template <class T, size_t N>
bool RouteCommand(T* self, const CommandEntry<T> (&map)[N], UINT id, CmdUI* update) {
  for (const CommandEntry<T>& e : map) {
    if (id < e.first || id > e.last) continue;
    if (update) {
      update->Enable(true);
      if (e.update) (self->*e.update)(update);
    } else if (e.rangeHandler) {
      (self->*e.rangeHandler)(id);
    } else if (e.handler) {
      (self->*e.handler)();
    }
    return true;
  }
  return false;
}

class Wnd {
 public:
  Wnd() = default;
  virtual ~Wnd();
  Wnd(const Wnd&) = delete;
  Wnd& operator=(const Wnd&) = delete;

  HWND hwnd() const { return hwnd_; }
  virtual bool OnCmdMsg(UINT /*id*/, CmdUI* /*update*/) { return false; }
  // The application's title: the caption of this window's messages.
  const std::string& app_title() const { return appTitle_; }

  // The window class of every framework window with the given name (registered once).
  static void RegisterWindowClass(const char* className, HICON icon, HBRUSH background,
                                  UINT style = CS_DBLCLKS);

 protected:
  bool CreateEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                int y, int width, int height, HWND parent, HMENU menuOrId);
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Default(UINT msg, WPARAM wParam, LPARAM lParam);
  // Called when the window is gone (WM_NCDESTROY); hwnd() is then null.
  virtual void OnWindowGone() {}

  HWND hwnd_ = nullptr;
  std::string appTitle_;

 private:
  static LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

// A modal dialog on a dialog template; OK (Enter) and Cancel (Escape) close it.
//
//   CVersionDlg dlg;
//   dlg.DoModal(app.message_owner(), app.title());
class Dialog {
 public:
  explicit Dialog(UINT templateId) : templateId_(templateId) {}
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Owned by `owner` (may be null) and centred over it; appTitle captions the box's error
  // messages. The button id that closed it, or -1 when the box could not be made.
  INT_PTR DoModal(HWND owner, const std::string& appTitle);
  HWND hwnd() const { return hwnd_; }

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(hwnd_, IDOK); }
  virtual void OnCancel() { EndDialog(hwnd_, IDCANCEL); }

 private:
  static INT_PTR CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  UINT templateId_;
  std::string appTitle_;
  HWND hwnd_ = nullptr;
};

}  // namespace ui
