// The settings document: the four lines of the settings file read last.
#pragma once
#include <windows.h>

#include <string>

#include "ui/doc.h"
#include "ui/runtime_class.h"

class CQuorvaneDoc : public ui::Document {
 public:
  CQuorvaneDoc();
  ~CQuorvaneDoc() override;
  static const ui::RuntimeClass<ui::Document> kRuntimeClass;  // "CQuorvaneDoc"

  void Serialize(ui::LineArchive& ar) override;
  bool OnNewDocument() override;

  BOOL m_bLoaded = FALSE;  // TRUE once a settings file has been read; never cleared
  std::string m_strAppName;
  std::string m_strFolder;
  std::string m_strArchive;
  std::string m_strCmd;
};
