// The document: a path name, a title, and its content read from and written to a file through a
// line archive. It never counts as modified: nothing asks to save it on New, Open or exit.
//
//   class CMyDoc : public ui::Document {
//     void Serialize(ui::LineArchive& ar) override;
//   };
//
// Opening reads the whole file and hands its bytes to Serialize (a file of zero bytes is
// opened without calling it); saving collects Serialize's bytes and writes them in one go.
// Failures are reported with the framework's messages and leave the document as it was. The
// document's template gives it the application: the recent-file list, the file dialogs and
// the messages' owner and caption are the application's.
#pragma once
#include <windows.h>

#include <string>

#include "ui/archive.h"
#include "ui/wnd.h"

namespace ui {

class App;
class SingleDocTemplate;
class View;

class Document {
 public:
  Document() = default;
  virtual ~Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Also the title (the bare file name) and, with addToRecent, the head of the recent list.
  void SetPathName(const std::string& path, bool addToRecent = true);
  const std::string& title() const { return title_; }
  void SetTitle(const std::string& title);

  // The document's only view (the single-document framework has one).
  View* first_view() const { return view_; }
  void set_view(View* view) { view_ = view; }
  SingleDocTemplate* doc_template() const { return template_; }
  void set_doc_template(SingleDocTemplate* t) { template_ = t; }

  virtual bool OnNewDocument();
  virtual bool OnOpenDocument(const std::string& path);
  virtual bool OnSaveDocument(const std::string& path);
  virtual void Serialize(LineArchive& /*ar*/) {}

  // Save and Save As.
  virtual bool OnCmdMsg(UINT id, CmdUI* update);
  void OnFileSave();
  void OnFileSaveAs();
  // Writes to `path`, or asks for a name when it is empty; with replace the document takes
  // the new name. False when cancelled or failed.
  bool DoSave(const std::string& path, bool replace);

 private:
  App* app() const;
  int ShowMessage(const std::string& text, UINT type) const;

  std::string pathName_;
  std::string title_;
  View* view_ = nullptr;
  SingleDocTemplate* template_ = nullptr;
};

}  // namespace ui
