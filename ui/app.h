// The application object: start-up services, the commands of the application, and the
// message loop.
//
//   class CMyApp : public ui::App {
//     bool InitInstance() override {
//       Enable3dControls();
//       LoadStdProfileSettings(4);
//       AddDocTemplate(new ui::SingleDocTemplate(128, CMyDoc::kRuntimeClass,
//                                                CMyFrame::kRuntimeClass,
//                                                CMyView::kRuntimeClass));
//       ui::CommandLineInfo cmd;
//       ParseCommandLine(cmd);
//       if (!ProcessShellCommand(cmd)) return false;
//       ShowWindow(main_wnd(), SW_SHOW);
//       return true;
//     }
//   };
//   CMyApp theApp;   // one global object; the framework's WinMain runs it, found through
//   ui::App& ui::TheApp() { return theApp; }   // which the program defines
//
// The title is string IDS_APP_TITLE (else the executable's name). The profile is the INI file
// named after the executable (in the Windows folder). The application's messages are captioned
// with the title and owned by the main window; it passes both to the windows it makes. The
// message loop translates the main frame's accelerators and does idle work when the queue is
// empty.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "ui/command_line.h"
#include "ui/doc_template.h"
#include "ui/ini_profile.h"
#include "ui/recent_menu.h"
#include "ui/wnd.h"

namespace ui {

class Document;
class FrameWnd;

class App {
 public:
  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  virtual bool InitInstance() { return true; }
  virtual int ExitInstance();
  virtual bool OnIdle(long count);
  // The framework's entry: InitInstance, then the loop until the main window is closed.
  int Run();

  HWND main_wnd() const;
  FrameWnd* main_frame() const;
  const std::string& title() const { return title_; }
  SingleDocTemplate* doc_template() const { return template_.get(); }
  // The owner of the application's boxes: the main window's last active pop-up (null
  // before the main window is up).
  HWND message_owner() const;
  // A message box captioned with the title, owned by message_owner().
  int ShowMessage(const std::string& text, UINT type = MB_OK) const;

  // Start-up services.
  // Nothing to do: every control has been three-dimensional by itself since Windows 95, and
  // there is no library to switch the look on. Always true.
  bool Enable3dControls() { return true; }
  void LoadStdProfileSettings(UINT recentCount);
  void AddDocTemplate(SingleDocTemplate* docTemplate);  // takes ownership
  void EnableShellOpen();
  // The document type of the template with this executable as its opener; failures are
  // not reported (the program runs on without the registration).
  void RegisterShellFileTypes();
  void ParseCommandLine(CommandLineInfo& info);
  bool ProcessShellCommand(CommandLineInfo& info);

  // Commands.
  void OnFileNew();
  void OnFileOpen();
  void OnAppExit();
  void OnOpenRecentFile(UINT id);
  void OnUpdateRecentFileMenu(CmdUI* update);
  virtual bool OnCmdMsg(UINT id, CmdUI* update);

  Document* OpenDocumentFile(const std::string& path);
  void AddToRecentFileList(const std::string& path);

  // The profile over the private-profile file.
  IniProfile& profile() { return profile_; }
  // The frame window class: a running instance is found by it.
  const std::string& frame_class_name() const { return frameClass_; }

  // True from the end of a successful InitInstance (the main window is up) to the end of the
  // message loop: only then is a file handed over by a second instance taken.
  bool running() const { return running_; }

  // Asks the user for a file name with the template's filter; false when cancelled.
  bool DoPromptFileName(std::string* fileName, bool open);

 private:
  friend int RunApplication(App& app, HINSTANCE instance);
  void SaveStdProfileSettings();
  bool TranslateMainFrameMessage(MSG* msg);

  std::string title_;
  std::string frameClass_;
  IniProfile profile_;
  std::unique_ptr<SingleDocTemplate> template_;
  std::unique_ptr<RecentFileMenu> recent_;
  bool shellOpen_ = false;
  bool running_ = false;
};

// WinMain's work: the title, profile and class names, then InitInstance and the loop. Every
// exception ends here with its message.
int RunApplication(App& app, HINSTANCE instance);

// The program's one application object, which WinMain runs. The program defines it; the
// framework keeps no pointer of its own to it.
App& TheApp();

}  // namespace ui
