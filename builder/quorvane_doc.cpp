#include "builder/quorvane_doc.h"

#include "builder/form_logic.h"
#include "builder/my_view.h"

const ui::RuntimeClass<ui::Document> CQuorvaneDoc::kRuntimeClass = {
    []() -> ui::Document* { return new CQuorvaneDoc; }};

CQuorvaneDoc::CQuorvaneDoc() = default;
CQuorvaneDoc::~CQuorvaneDoc() = default;

void CQuorvaneDoc::Serialize(ui::LineArchive& ar) {
  if (ar.IsLoading()) {
    qrv::Settings read;
    qrv::LoadSettingsDocument(ar, &m_bLoaded, &read);
    qrv::SetSettings(this, read);
    return;
  }
  // Storing writes what the form holds (its members, not its fields).
  CMyView* view = static_cast<CMyView*>(first_view());
  if (!view) return;
  qrv::StoreSettingsDocument(ar, qrv::SettingsOf(*view));
}

bool CQuorvaneDoc::OnNewDocument() {
  // Nothing of this document is reset: a New after an Open shows that file's values again.
  return ui::Document::OnNewDocument();
}
