#include "builder/quorvane_doc.h"

#include "pack/settings_file.h"
#include "ui/view.h"

const ui::RuntimeClass<ui::Document> CQuorvaneDoc::kRuntimeClass = {
    []() -> ui::Document* { return new CQuorvaneDoc; }};

CQuorvaneDoc::CQuorvaneDoc() = default;
CQuorvaneDoc::~CQuorvaneDoc() = default;

void CQuorvaneDoc::Serialize(ui::LineArchive& ar) {
  if (ar.IsLoading()) {
    if (unsigned line = LoadSettings(ar.loaded_bytes())) ar.RefuseLine(line);
    return;
  }
  // Storing writes what the form holds (its members, not its fields).
  const auto* form = dynamic_cast<const qrv::SettingsForm*>(first_view());
  if (!form) return;
  ar.WriteString(qrv::EncodeSettings(form->values()));
}
