// Message boxes, and what the framework tells the user when an error ends a message's handling.
//
//   ui::ShowMessage(owner, title, "...", MB_OK);   // owner and caption are the caller's
//
//   LRESULT CALLBACK Proc(...) {
//     try { ... } catch (...) { ui::ReportCaughtError(hwnd, title); }   // inside a catch only
//   }
//
// Nothing may unwind through the system's code: every window and dialog procedure of the
// framework, and WinMain, ends an exception with ReportCaughtError.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// A message box with the given owner (may be null) and caption. An OK box without an icon
// gets the exclamation mark.
int ShowMessage(HWND owner, const std::string& caption, const std::string& text,
                UINT type = MB_OK);

// The owner for a message about `window`: the last active pop-up of its top-level window
// (null when window is null or gone).
HWND MessageOwnerOf(HWND window);

// The text for the exception being handled: the out-of-memory text for std::bad_alloc, the
// unexpected-error text otherwise (with a std::exception's own text on a second line).
// Call inside a catch block only.
std::string CaughtErrorText();

// Shows CaughtErrorText() with the stop icon, owned by MessageOwnerOf(window). Call inside a
// catch block only.
void ReportCaughtError(HWND window, const std::string& caption) noexcept;

}  // namespace ui
