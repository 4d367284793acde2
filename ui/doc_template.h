// The single-document template: one document type, its frame and its view, made from one
// resource id (menu, accelerators, icon and the document string).
//
//   app.AddDocTemplate(new ui::SingleDocTemplate(IDR_MAINFRAME, CMyDoc::kRuntimeClass,
//                                                CMyFrame::kRuntimeClass,
//                                                CMyView::kRuntimeClass));
//   doc_template()->OpenDocumentFile(nullptr);      // File New
//   doc_template()->OpenDocumentFile("C:\\a.qrv");  // File Open
//
// The document string is string `resourceId`: its fields newline-separated, in the order of
// DocString.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "ui/runtime_class.h"

namespace ui {

class App;
class Document;
class FrameWnd;
class View;

enum class DocString { kWindowTitle, kDocName, kFileNewName, kFilterName, kFilterExt,
                       kRegFileTypeId, kRegFileTypeName };

class SingleDocTemplate {
 public:
  SingleDocTemplate(UINT resourceId, const RuntimeClass<Document>& document,
                    const RuntimeClass<FrameWnd>& frame, const RuntimeClass<View>& view);
  ~SingleDocTemplate();
  SingleDocTemplate(const SingleDocTemplate&) = delete;
  SingleDocTemplate& operator=(const SingleDocTemplate&) = delete;

  std::string GetDocString(DocString field) const;

  // The application the template belongs to: its title and frame class name the frame, and
  // it gets the commands, the recent files and the messages of the document and the frame.
  App* app() const { return app_; }
  void set_app(App* app) { app_ = app; }

  // New (path null) or Open. The document, frame and view are made at the first call and
  // reused afterwards. Null when it failed (the user has been told).
  Document* OpenDocumentFile(const char* path);
  FrameWnd* frame() const { return frame_.get(); }

 private:
  UINT resourceId_;
  std::string docString_;
  RuntimeClass<Document> documentClass_;
  RuntimeClass<FrameWnd> frameClass_;
  RuntimeClass<View> viewClass_;
  App* app_ = nullptr;
  std::unique_ptr<Document> document_;
  std::unique_ptr<FrameWnd> frame_;
};

}  // namespace ui
