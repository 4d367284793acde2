// The application object's life: the one object, the message loop and WinMain.
#include "ui/app.h"

#include <mbctype.h>

#include "pack/platform/dll_search_win.h"
#include "pack/platform/program.h"
#include "ui/frame.h"
#include "ui/ids.h"
#include "ui/message.h"
#include "ui/path.h"
#include "ui/strings.h"

namespace ui {

App::App() = default;

App::~App() = default;

HWND App::main_wnd() const {
  FrameWnd* f = main_frame();
  return f ? f->hwnd() : nullptr;
}

FrameWnd* App::main_frame() const { return template_ ? template_->frame() : nullptr; }

HWND App::message_owner() const {
  HWND main = main_wnd();
  return main ? GetLastActivePopup(main) : nullptr;
}

int App::ShowMessage(const std::string& text, UINT type) const {
  return ui::ShowMessage(message_owner(), title_, text, type);
}

// ---- the message loop -------------------------------------------------------------------

bool App::OnIdle(long count) {
  if (count == 0) {
    if (FrameWnd* f = main_frame()) {
      if (f->hwnd()) f->OnIdleUpdate();
    }
  }
  return false;  // one pass is all the idle work there is
}

bool App::TranslateMainFrameMessage(MSG* msg) {
  FrameWnd* frame = main_frame();
  if (!frame || !frame->hwnd()) return false;
  if (msg->hwnd != frame->hwnd() && !IsChild(frame->hwnd(), msg->hwnd)) return false;
  return frame->PreTranslateMessage(msg);
}

int App::Run() {
  MSG msg;
  bool idle = true;
  long idleCount = 0;
  for (;;) {
    while (idle && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) idle = false;
    }
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    if (!TranslateMainFrameMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Painting and the system's timers are no reason for another idle pass.
    if (msg.message != WM_PAINT && msg.message != WM_SYSTIMER) {
      idle = true;
      idleCount = 0;
    }
  }
  return ExitInstance();
}

int App::ExitInstance() {
  SaveStdProfileSettings();
  return 0;
}

int RunApplication(App& application, HINSTANCE /*instance*/) {
  App* app = &application;
  try {
    app->title_ = LoadResString(IDS_APP_TITLE);
    if (app->title_.empty()) app->title_ = ModuleBaseName();
    app->profile_.set_file_name(ModuleBaseName() + ".ini");
    app->frameClass_ = app->title_ + "Frame";
    if (!app->InitInstance()) {
      app->template_.reset();
      return app->ExitInstance();
    }
    app->running_ = true;
    int code = app->Run();
    app->running_ = false;
    app->template_.reset();
    return code;
  } catch (...) {
    ReportCaughtError(app->main_wnd(), app->title());
    return 1;
  }
}

}  // namespace ui

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  qrv::SearchDllsInSystemOnly();  // before anything loads a DLL by name
  _setmbcp(_MB_CP_ANSI);  // multibyte text in the system's ANSI code page
  ui::ChooseLanguage(qrv::UserReadsJapanese());  // before the first resource is loaded
  return ui::RunApplication(ui::TheApp(), instance);
}
