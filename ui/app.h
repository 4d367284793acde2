// The application object, the single-document template and the command line.
//
//   class CMyApp : public ui::App {
//     bool InitInstance() override {
//       LoadStdProfileSettings(4);
//       AddDocTemplate(new ui::SingleDocTemplate(128, CMyDoc::kClass, CMyFrame::kClass,
//                                                CMyView::kClass));
//       ui::CommandLineInfo cmd;
//       ParseCommandLine(cmd);
//       if (!ProcessShellCommand(cmd)) return false;
//       ShowWindow(main_wnd(), SW_SHOW);
//       return true;
//     }
//   };
//   CMyApp theApp;   // one global object; the framework's WinMain runs it
//
// The title is string 57344. The profile is the INI file named after the executable (in the
// Windows folder). Message boxes are captioned with the title. The message loop translates
// the main frame's accelerators and does idle work when the queue is empty.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "pack/platform/format.h"
#include "ui/profile.h"
#include "ui/recent.h"
#include "ui/wnd.h"

namespace ui {

class Document;
class FrameWnd;
class View;

template <class Base>
struct RuntimeClass {
  const char* name;
  Base* (*create)();
};

// The fields of a document string, newline-separated, in this order.
enum class DocString { kWindowTitle, kDocName, kFileNewName, kFilterName, kFilterExt,
                       kRegFileTypeId, kRegFileTypeName };

class SingleDocTemplate {
 public:
  SingleDocTemplate(UINT resourceId, const RuntimeClass<Document>& document,
                    const RuntimeClass<FrameWnd>& frame, const RuntimeClass<View>& view);
  ~SingleDocTemplate();

  UINT resource_id() const { return resourceId_; }
  std::string GetDocString(DocString field) const;

  // New (path null) or Open. The document, frame and view are made at the first call and
  // reused afterwards. Null when it failed (the user has been told).
  Document* OpenDocumentFile(const char* path);
  Document* document() const { return document_.get(); }
  FrameWnd* frame() const { return frame_.get(); }

 private:
  UINT resourceId_;
  std::string docString_;
  RuntimeClass<Document> documentClass_;
  RuntimeClass<FrameWnd> frameClass_;
  RuntimeClass<View> viewClass_;
  std::unique_ptr<Document> document_;
  std::unique_ptr<FrameWnd> frame_;
};

struct CommandLineInfo {
  enum Command { kFileNew, kFileOpen };
  Command command = kFileNew;
  std::string fileName;
  bool runEmbedded = false;  // switches of the framework are taken and otherwise unused
  void ParseParam(const char* param, bool isFlag);
};

class App : public Profile {
 public:
  App();
  ~App() override;
  static App* Current();
  static void ReportOutOfMemory();

  virtual bool InitInstance() { return true; }
  virtual int ExitInstance();
  virtual bool OnIdle(long count);
  // The framework's entry: InitInstance, then the loop until the main window is closed.
  int Run();

  HWND main_wnd() const;
  FrameWnd* main_frame() const;
  const std::string& title() const { return title_; }
  SingleDocTemplate* doc_template() const { return template_.get(); }

  // Start-up services.
  bool Enable3dControls() { return true; }  // the system draws its controls so already
  void LoadStdProfileSettings(UINT recentCount);
  void AddDocTemplate(SingleDocTemplate* docTemplate);  // takes ownership
  void EnableShellOpen();
  // The document type of the template with this executable as its opener; failures are
  // not reported (the program runs on without the registration).
  void RegisterShellFileTypes(bool compatibility);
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
  const RecentFileList* recent_files() const { return recent_.get(); }

  // Profile over the private-profile file.
  std::string GetProfileString(const char* section, const char* key,
                               const char* defaultValue) override;
  bool WriteProfileString(const char* section, const char* key,
                          const std::string& value) override;
  const std::string& profile_name() const { return profileName_; }
  // The frame window class: a running instance is found by it.
  const std::string& frame_class_name() const { return frameClass_; }

  // True from the end of a successful InitInstance (the main window is up) to the end of the
  // message loop: only then is a file handed over by a second instance taken.
  bool running() const { return running_; }

  // Asks the user for a file name with the template's filter; false when cancelled.
  bool DoPromptFileName(std::string* fileName, bool open);

 private:
  friend int RunApplication(HINSTANCE instance);
  void SaveStdProfileSettings();
  bool HandOverToRunningInstance(const std::string& path);
  bool TranslateMainFrameMessage(MSG* msg);

  std::string title_;
  std::string profileName_;
  std::string frameClass_;
  std::unique_ptr<SingleDocTemplate> template_;
  std::unique_ptr<RecentFileList> recent_;
  std::string recentLoaded_;  // the list as read, so an unchanged empty list writes nothing
  std::string placeholder_;  // the recent-file item of the menu resource
  bool placeholderKnown_ = false;
  bool shellOpen_ = false;
  bool running_ = false;
};

// The string resource `id` (empty when absent).
std::string LoadResString(UINT id);
// A message box captioned with the application's title, owned by the main window.
int MessageBox(const std::string& text, UINT type = MB_OK);
// printf into a std::string (the platform seam's).
using qrv::Format;
// The full form of a path (relative to the working directory).
std::string FullPath(const std::string& path);

// What a running instance is sent with WM_COPYDATA: a settings file to open.
constexpr ULONG_PTR kCopyDataOpenFile = 0x4F505251;  // "QRPO"
// The answer of a running instance that has taken the file: only a builder whose main window
// is up and not closing gives it. Any other answer leaves the file to the sender.
constexpr LRESULT kCopyDataTaken = 0x4B4F5251;  // "QROK"
// Posted by the frame to itself to open a handed-over file outside the sender's wait.
constexpr UINT kMsgOpenHandedOver = WM_APP + 0x51;

}  // namespace ui
