#include "ui/doc_template.h"

#include "ui/app.h"
#include "ui/doc.h"
#include "ui/frame.h"
#include "ui/path.h"
#include "ui/strings.h"
#include "ui/texts.h"
#include "ui/view.h"

namespace ui {

SingleDocTemplate::SingleDocTemplate(UINT resourceId, const RuntimeClass<Document>& document,
                                     const RuntimeClass<FrameWnd>& frame,
                                     const RuntimeClass<View>& view)
    : resourceId_(resourceId),
      docString_(LoadResString(resourceId)),
      documentClass_(document),
      frameClass_(frame),
      viewClass_(view) {}

SingleDocTemplate::~SingleDocTemplate() {
  frame_.reset();  // the view refers to the document
  document_.reset();
}

// Skips one newline per preceding field. For "A\nB\nC" and kDocName (1), start moves to 2, the
// next newline is at 3, and the result is "B". A string with too few fields gives an empty result.
std::string SingleDocTemplate::GetDocString(DocString field) const {
  size_t start = 0;
  for (int i = 0; i < static_cast<int>(field); ++i) {
    size_t nl = docString_.find('\n', start);
    if (nl == std::string::npos) return std::string();
    start = nl + 1;
  }
  size_t end = docString_.find('\n', start);
  return docString_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Document* SingleDocTemplate::OpenDocumentFile(const char* path) {
  bool created = false;
  if (!document_) {
    document_.reset(documentClass_.create());
    document_->set_doc_template(this);
  }
  if (!frame_) {
    frame_.reset(frameClass_.create());
    CreateContext context = {document_.get(), viewClass_, app_};
    const std::string className = app_ ? app_->frame_class_name() : std::string("uiFrame");
    const std::string title = app_ ? app_->title() : std::string();
    if (!frame_->LoadFrame(resourceId_, className, title, context)) {
      frame_.reset();
      document_.reset();
      return nullptr;
    }
    created = true;
  }
  Document* doc = document_.get();
  if (!path) {
    doc->SetTitle(UiTexts().untitled);
    if (!doc->OnNewDocument()) {
      if (created) {
        frame_.reset();
        document_.reset();
      }
      return nullptr;
    }
  } else {
    HCURSOR old = SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
    bool opened = doc->OnOpenDocument(path);
    SetCursor(old);
    if (!opened) {
      // The user has been told; an existing document is untouched.
      if (created) {
        frame_.reset();
        document_.reset();
      }
      return nullptr;
    }
    doc->SetPathName(FullPath(path));
  }
  if (View* view = frame_->active_view()) view->OnInitialUpdate();
  frame_->OnUpdateFrameTitle();
  return doc;
}

}  // namespace ui
