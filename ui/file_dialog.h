// The system's open and save dialogs:
//
//   std::string name = "a.qrv";                        // the name shown first
//   if (ui::PromptFileName(owner, "Settings (*.qrv)", ".qrv", true, &name)) Open(name);
//
// The filters are the document type's (when both its name and extension are given) and then
// all files. Open asks for an existing file; save asks before it overwrites one and adds the
// extension to a name without one.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// False when cancelled (or the dialog failed); fileName is then unchanged.
bool PromptFileName(HWND owner, const std::string& filterName, const std::string& filterExt,
                    bool open, std::string* fileName);

}  // namespace ui
