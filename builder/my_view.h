// The settings form on dialog 102: four fields and the button "ARCHIVE" (id 1). Its four
// members and their logic are the SettingsForm part; this class adds the window.
#pragma once
#include <windows.h>

#include "builder/form_logic.h"
#include "ui/runtime_class.h"
#include "ui/view.h"

class CQuorvaneDoc;

class CMyView : public ui::FormView, public qrv::SettingsForm {
 public:
  CMyView();
  ~CMyView() override;
  static const ui::RuntimeClass<ui::View> kRuntimeClass;  // "CMyView"

  CQuorvaneDoc* GetDocument() const;

 protected:
  void DoDataExchange(ui::DataExchange* pDX) override;
  void OnInitialUpdate() override;
  bool OnCmdMsg(UINT id, ui::CmdUI* update) override;
  void OnArchive();
};
