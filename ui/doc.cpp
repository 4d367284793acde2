#include "ui/doc.h"

#include <string.h>

#include <string>

#include "pack/platform/file.h"

#include "ui/app.h"
#include "ui/frame.h"
#include "ui/texts.h"

namespace ui {

namespace {

constexpr UINT kIdFileSave = 0xE103;
constexpr UINT kIdFileSaveAs = 0xE104;

}  // namespace

std::string FileTitleOf(const std::string& path) {
  const char* start = path.c_str();
  for (const char* p = start; *p; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  }
  return std::string(start);
}

void Document::SetPathName(const std::string& path, bool addToRecent) {
  pathName_ = path;
  SetTitle(FileTitleOf(path));
  if (addToRecent && App::Current()) App::Current()->AddToRecentFileList(path);
}

void Document::SetTitle(const std::string& title) {
  title_ = title;
  if (App* app = App::Current()) {
    if (FrameWnd* f = app->main_frame()) f->OnUpdateFrameTitle();
  }
}

bool Document::OnNewDocument() {
  DeleteContents();
  pathName_.clear();
  SetModifiedFlag(false);
  return true;
}

bool Document::OnOpenDocument(const std::string& path) {
  std::string bytes;
  if (!qrv::ReadWholeFile(path, &bytes)) {
    MessageBox(Format(kTextCannotOpen, path.c_str()), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  DeleteContents();
  if (!bytes.empty()) {
    LineArchive ar(bytes.data(), bytes.size());
    Serialize(ar);
  }
  SetModifiedFlag(false);
  return true;
}

bool Document::OnSaveDocument(const std::string& path) {
  LineArchive ar;
  Serialize(ar);
  if (!qrv::WriteWholeFile(path, ar.stored())) {
    MessageBox(Format(kTextCannotSave, path.c_str()), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  SetModifiedFlag(false);
  return true;
}

bool Document::DoSave(const std::string& path, bool replace) {
  std::string name = path;
  if (name.empty()) {
    name = pathName_;
    if (name.empty()) {
      // The title, less what a file name cannot hold, with the type's extension.
      for (char c : title_) {
        if (!strchr("\\/:*?\"<>|", c)) name += c;
      }
      if (doc_template() && !name.empty()) {
        name += doc_template()->GetDocString(DocString::kFilterExt);
      }
    }
    if (!App::Current() || !App::Current()->DoPromptFileName(&name, false)) return false;
  }
  if (!OnSaveDocument(name)) return false;
  if (replace) SetPathName(FullPath(name));
  return true;
}

void Document::OnFileSave() {
  DWORD attributes = pathName_.empty() ? INVALID_FILE_ATTRIBUTES
                                       : GetFileAttributesA(pathName_.c_str());
  if (pathName_.empty() ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))) {
    DoSave(std::string(), true);
  } else {
    DoSave(pathName_, true);
  }
}

void Document::OnFileSaveAs() { DoSave(std::string(), true); }

bool Document::OnCmdMsg(UINT id, CmdUI* update) {
  static const CommandEntry<Document> kMap[] = {
      {kIdFileSave, kIdFileSave, &Document::OnFileSave},
      {kIdFileSaveAs, kIdFileSaveAs, &Document::OnFileSaveAs},
  };
  return RouteCommand(this, kMap, id, update);
}

}  // namespace ui
