// The main frame: the settings form above the status bar.
#pragma once
#include <windows.h>

#include "ui/frame.h"

class CMainFrame : public ui::FrameWnd {
 public:
  CMainFrame();
  ~CMainFrame() override;
  static const ui::RuntimeClass<ui::FrameWnd> kRuntimeClass;  // "CMainFrame"

 protected:
  int OnCreate(CREATESTRUCTA* lpCreateStruct) override;

  ui::StatusBar m_statusBar;
};
