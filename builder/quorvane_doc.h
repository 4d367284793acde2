// The settings document: the four lines of the settings file read last, held by its
// SettingsDocument part. Storing writes what the document's view, a settings form, holds.
// File New is the framework's alone: nothing of this document is reset, so a New after an
// Open shows that file's values again.
#pragma once
#include <windows.h>

#include "builder/form_logic.h"
#include "ui/doc.h"
#include "ui/runtime_class.h"

class CQuorvaneDoc : public ui::Document, public qrv::SettingsDocument {
 public:
  CQuorvaneDoc();
  ~CQuorvaneDoc() override;
  static const ui::RuntimeClass<ui::Document> kRuntimeClass;  // "CQuorvaneDoc"

  void Serialize(ui::LineArchive& ar) override;
};
