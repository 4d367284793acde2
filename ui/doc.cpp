#include "ui/doc.h"

#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "pack/platform/platform.h"

#include "ui/app.h"
#include "ui/doc_template.h"
#include "ui/format.h"
#include "ui/frame.h"
#include "ui/handle.h"
#include "ui/ids.h"
#include "ui/message.h"
#include "ui/path.h"
#include "ui/texts.h"

namespace ui {

namespace {

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  ScopedFile f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.get(), &size) || size.QuadPart < 0 || size.QuadPart > 0x7FFFFFFF) {
    return false;
  }
  bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes->size()) {
    DWORD got = 0;
    if (!ReadFile(f.get(), &(*bytes)[done], static_cast<DWORD>(bytes->size() - done), &got,
                  nullptr)) {
      return false;
    }
    if (got == 0) break;  // shorter than it said: read what is there
    done += got;
  }
  bytes->resize(done);
  return true;
}

// The file is written fresh beside `path` and moved over the name only when every byte and
// the close went through: on any failure the temporary file goes and the old file stays.
bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::unique_ptr<qrv::OutputFile> out = qrv::MakeBuildPlatform()->CreateOutput(path);
  if (!out) return false;
  if (!bytes.empty() && !out->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    return false;
  }
  return out->Commit();
}

}  // namespace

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
  pathName_.clear();
  SetModifiedFlag(false);
  return true;
}

bool Document::OnOpenDocument(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) {
    ShowMessage(Format(kTextCannotOpen, path.c_str()), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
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
  if (!WriteWholeFile(path, ar.stored())) {
    ShowMessage(Format(kTextCannotSave, path.c_str()), MB_OK | MB_ICONEXCLAMATION);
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
    if (!app() || !app()->DoPromptFileName(&name, false)) return false;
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
      {ID_FILE_SAVE, ID_FILE_SAVE, &Document::OnFileSave},
      {ID_FILE_SAVE_AS, ID_FILE_SAVE_AS, &Document::OnFileSaveAs},
  };
  return RouteCommand(this, kMap, id, update);
}

}  // namespace ui
