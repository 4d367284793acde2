// Handing a file to an instance of the program that already runs, so that one window shows it:
//
//   if (ui::HandOverToRunningInstance(frameClass, path)) return false;   // the other has it
//
// The sender finds the running instance's main window by its class and sends WM_COPYDATA
// (UI_COPYDATA_OPEN_FILE, the full path with its NUL). Only an instance whose main window is up
// and not closing answers UI_COPYDATA_TAKEN; it then posts WM_UI_OPEN_HANDED_OVER to itself and
// opens the file outside the sender's wait (the three values are in ui/ids.h). Any other
// answer, or none within 10 s, leaves the file to the sender.
#pragma once
#include <windows.h>

#include <string>

#include "ui/ids.h"

namespace ui {

// True when a running instance (a window of class frameClass) has taken the file.
bool HandOverToRunningInstance(const std::string& frameClass, const std::string& path);

}  // namespace ui
