// The application's start-up services and its commands (File New, Open, the recent files, Exit).
#include "ui/app.h"

#include "ui/doc.h"
#include "ui/file_dialog.h"
#include "ui/frame.h"
#include "ui/hand_over.h"
#include "ui/ids.h"
#include "ui/registration.h"

namespace ui {

// ---- start-up services ----------------------------------------------------------------

void App::LoadStdProfileSettings(UINT recentCount) {
  // Must run before the list is used: until then recent_ is null, and the methods below that touch
  // it do nothing or report the command as not handled.
  recent_.reset(new RecentFileMenu(recentCount));
  recent_->Load(profile_);
}

void App::SaveStdProfileSettings() {
  if (recent_) recent_->Save(profile_);
}

void App::AddDocTemplate(SingleDocTemplate* docTemplate) {
  // template_ takes over the pointer and lets go of a template added earlier, so the application
  // has one template at a time.
  template_.reset(docTemplate);
  if (template_) template_->set_app(this);
}

void App::EnableShellOpen() { shellOpen_ = true; }

void App::RegisterShellFileTypes() {
  if (!template_) return;
  RegisterShellFileType(template_->GetDocString(DocString::kFilterExt),
                        template_->GetDocString(DocString::kRegFileTypeId),
                        template_->GetDocString(DocString::kRegFileTypeName));
}

void App::ParseCommandLine(CommandLineInfo& info) { info.Parse(__argc, __argv); }

bool App::ProcessShellCommand(CommandLineInfo& info) {
  switch (info.command) {
    case CommandLineInfo::kFileNew:
      OnFileNew();
      // OnFileNew returns nothing, so success is judged by whether a main window exists
      // afterwards.
      return main_wnd() != nullptr;
    case CommandLineInfo::kFileOpen:
      // A successful hand-over also returns false: no document is opened here, and the caller sees
      // the same result as for a failed open.
      if (shellOpen_ && HandOverToRunningInstance(frameClass_, info.fileName)) return false;
      return OpenDocumentFile(info.fileName) != nullptr && main_wnd() != nullptr;
  }
  return false;
}

// ---- commands ---------------------------------------------------------------------------

void App::OnFileNew() {
  if (template_) template_->OpenDocumentFile(nullptr);
}

void App::OnFileOpen() {
  std::string name;
  if (!DoPromptFileName(&name, true)) return;
  OpenDocumentFile(name);
}

void App::OnAppExit() {
  // The close is posted, not sent, so the running command returns before the frame is destroyed.
  // While it waits in the queue, the frame's check for a pending WM_CLOSE already turns away
  // handed-over files.
  if (HWND w = main_wnd()) PostMessageA(w, WM_CLOSE, 0, 0);
}

Document* App::OpenDocumentFile(const std::string& path) {
  if (!template_) return nullptr;
  // c_str() is not null even for an empty path, so the template takes its Open branch here and not
  // the one for File New.
  return template_->OpenDocumentFile(path.c_str());
}

void App::AddToRecentFileList(const std::string& path) {
  if (recent_) recent_->list().Add(path);
}

void App::OnOpenRecentFile(UINT id) {
  if (!recent_) return;
  // The subtraction is unsigned: an id below the range would wrap to a huge index and be refused
  // by the next test. With two files listed, ID_FILE_MRU_FIRST + 1 gives index 1 and opens, while
  // + 2 is refused.
  size_t index = id - ID_FILE_MRU_FIRST;
  if (index >= recent_->list().count()) return;
  // The path is copied because a successful open changes the list through SetPathName. A failed
  // open returns before that call, so index still names the same entry when it is removed.
  std::string path = recent_->list().at(index);
  if (!OpenDocumentFile(path)) recent_->list().Remove(index);
}

void App::OnUpdateRecentFileMenu(CmdUI* update) {
  if (!recent_) {
    update->Enable(false);
    return;
  }
  recent_->UpdateMenu(update);
}

bool App::OnCmdMsg(UINT id, CmdUI* update) {
  static const CommandEntry<App> kMap[] = {
      {ID_APP_EXIT, ID_APP_EXIT, &App::OnAppExit},
      {ID_FILE_MRU_FIRST, ID_FILE_MRU_LAST, nullptr, &App::OnOpenRecentFile,
       &App::OnUpdateRecentFileMenu},
  };
  // The test uses the capacity, not the count, so an unfilled slot still reaches the update
  // handler. With a capacity of 4, ID_FILE_MRU_FIRST + 3 is routed and + 4 is not.
  if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST &&
      (!recent_ || id - ID_FILE_MRU_FIRST >= recent_->list().capacity())) {
    return false;
  }
  return RouteCommand(this, kMap, id, update);
}

bool App::DoPromptFileName(std::string* fileName, bool open) {
  std::string filterName;
  std::string filterExt;
  // Without a template both strings stay empty, and the dialog then offers the all-files filter
  // alone.
  if (template_) {
    filterName = template_->GetDocString(DocString::kFilterName);
    filterExt = template_->GetDocString(DocString::kFilterExt);
  }
  return PromptFileName(main_wnd(), filterName, filterExt, open, fileName);
}

}  // namespace ui
