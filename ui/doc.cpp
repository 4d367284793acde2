#include "ui/doc.h"

#include <string>

#include "pack/platform/file.h"

#include "ui/app.h"
#include "ui/doc_template.h"
#include "ui/format.h"
#include "ui/frame.h"
#include "ui/ids.h"
#include "ui/message.h"
#include "ui/path.h"
#include "ui/save_name.h"
#include "ui/texts.h"

namespace ui {

App* Document::app() const { return template_ ? template_->app() : nullptr; }

int Document::ShowMessage(const std::string& text, UINT type) const {
  if (App* a = app()) return a->ShowMessage(text, type);
  return ui::ShowMessage(nullptr, std::string(), text, type);
}

void Document::SetPathName(const std::string& path, bool addToRecent) {
  pathName_ = path;
  SetTitle(FileTitleOf(path));
  if (addToRecent && app()) app()->AddToRecentFileList(path);
}

void Document::SetTitle(const std::string& title) {
  title_ = title;
  if (template_ && template_->frame()) template_->frame()->OnUpdateFrameTitle();
}

bool Document::OnNewDocument() {
  // With the path empty, the next Save asks for a name and cannot write over the file opened
  // before.
  pathName_.clear();
  return true;
}

bool Document::OnOpenDocument(const std::string& path) {
  std::string bytes;
  if (!qrv::ReadWholeFile(path, &bytes)) {
    ShowMessage(Format(UiTexts().cannotOpen, path.c_str()), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  if (!bytes.empty()) {
    LineArchive ar(bytes);
    Serialize(ar);
    if (ar.refusedLine() != 0) {
      ShowMessage(Format(UiTexts().cannotReadLine, path.c_str(), ar.refusedLine()),
                  MB_OK | MB_ICONEXCLAMATION);
      return false;
    }
  }
  return true;
}

bool Document::OnSaveDocument(const std::string& path) {
  LineArchive ar;
  Serialize(ar);
  if (!qrv::WriteWholeFile(path, ar.stored())) {
    ShowMessage(Format(UiTexts().cannotSave, path.c_str()), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

bool Document::DoSave(const std::string& path, bool replace) {
  std::string name = path;
  if (name.empty()) {
    name = pathName_;
    if (name.empty()) {
      // The title, less what a file name cannot hold, with the type's extension.
      name = SaveNameOfTitle(title_, [](unsigned char c) { return IsDBCSLeadByte(c) != FALSE; });
      if (doc_template() && !name.empty()) {
        name += doc_template()->GetDocString(DocString::kFilterExt);
      }
    }
    // name goes in as the suggestion and comes back as the user's choice. A path passed by the
    // caller skips this dialog.
    if (!app() || !app()->DoPromptFileName(&name, false)) return false;
  }
  if (!OnSaveDocument(name)) return false;
  // Without replace the file is written but the document keeps its old path and title, as for
  // saving a copy.
  if (replace) SetPathName(FullPath(name));
  return true;
}

void Document::OnFileSave() {
  DWORD attributes = pathName_.empty() ? INVALID_FILE_ATTRIBUTES
                                       : GetFileAttributesA(pathName_.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, so a file that no longer exists would pass for
  // read-only without the first comparison. As it is, a missing file is written again under its
  // old path, and a read-only one leads to the dialog.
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
      {ID_FILE_SAVE, ID_FILE_SAVE, &Document::OnFileSave},
      {ID_FILE_SAVE_AS, ID_FILE_SAVE_AS, &Document::OnFileSaveAs},
  };
  return RouteCommand(this, kMap, id, update);
}

}  // namespace ui
