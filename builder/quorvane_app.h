// The builder's application object.
#pragma once
#include <windows.h>

#include "ui/app.h"

class CQuorvaneApp : public ui::App {
 public:
  CQuorvaneApp();
  bool InitInstance() override;
  bool OnCmdMsg(UINT id, ui::CmdUI* update) override;
  void OnVersionInfo();
};
