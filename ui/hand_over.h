// Handing a file to an instance of the program that already runs, so that one window shows it:
//
//   if (ui::HandOverToRunningInstance(frameClass, path)) return false;   // the other has it
//
// The sender finds the running instance's main window by its class and sends WM_COPYDATA
// (kCopyDataOpenFile, the full path with its NUL). Only an instance whose main window is up and
// not closing answers kCopyDataTaken; it then posts kMsgOpenHandedOver to itself and opens the
// file outside the sender's wait. Any other answer, or none within 10 s, leaves the file to
// the sender.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// What a running instance is sent with WM_COPYDATA: a settings file to open.
constexpr ULONG_PTR kCopyDataOpenFile = 0x4F505251;  // "QRPO"
// The answer of a running instance that has taken the file.
constexpr LRESULT kCopyDataTaken = 0x4B4F5251;  // "QROK"
// Posted by the frame to itself to open a handed-over file outside the sender's wait.
constexpr UINT kMsgOpenHandedOver = WM_APP + 0x51;

// True when a running instance (a window of class frameClass) has taken the file.
bool HandOverToRunningInstance(const std::string& frameClass, const std::string& path);

}  // namespace ui
