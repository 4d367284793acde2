// The settings form on dialog 102: four fields and the button "ARCHIVE" (id 1).
#pragma once
#include <windows.h>

#include <string>

#include "pack/settings.h"
#include "ui/runtime_class.h"
#include "ui/view.h"

class CQuorvaneDoc;

class CMyView : public ui::FormView {
 public:
  CMyView();
  ~CMyView() override;
  static const ui::RuntimeClass<ui::View> kRuntimeClass;  // "CMyView"

  CQuorvaneDoc* GetDocument() const;

  std::string m_strFolder;
  std::string m_strArchive;
  std::string m_strAppName;
  std::string m_strCmd;

 protected:
  void DoDataExchange(ui::DataExchange* pDX) override;
  void OnInitialUpdate() override;
  bool OnCmdMsg(UINT id, ui::CmdUI* update) override;
  void OnArchive();

 private:
  void BuildAndReport(const qrv::Settings& settings);
};
