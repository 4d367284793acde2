// The version-information box on dialog 100; OK, Enter and Escape close it.
#pragma once
#include "ui/wnd.h"

class CVersionInfoDlg : public ui::Dialog {
 public:
  CVersionInfoDlg();
};
