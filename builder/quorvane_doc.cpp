#include "builder/quorvane_doc.h"

#include "builder/form_logic.h"
#include "builder/my_view.h"

const ui::RuntimeClass<ui::Document> CQuorvaneDoc::kRuntimeClass = {
    []() -> ui::Document* { return new CQuorvaneDoc; }};

CQuorvaneDoc::CQuorvaneDoc() = default;
CQuorvaneDoc::~CQuorvaneDoc() = default;

void CQuorvaneDoc::Serialize(ui::LineArchive& ar) {
  if (ar.IsLoading()) {
    qrv::LoadSettingsDocument(ar, &m_bLoaded,
                              {m_strAppName, m_strFolder, m_strArchive, m_strCmd});
    return;
  }
  // Storing writes what the form holds (its members, not its fields).
  CMyView* view = static_cast<CMyView*>(first_view());
  if (!view) return;
  qrv::StoreSettingsDocument(ar, view->Members());
}

bool CQuorvaneDoc::OnNewDocument() {
  // Nothing of this document is reset: a New after an Open shows that file's values again.
  return ui::Document::OnNewDocument();
}
