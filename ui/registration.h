// The document type in the registry, with this executable as its opener:
//
//   ui::RegisterShellFileType(".qrv", "QuorvaneSettingFile", "Quorvane settings");
//
// writes HKEY_CLASSES_ROOT\.qrv = typeId, HKEY_CLASSES_ROOT\typeId = typeName and
// HKEY_CLASSES_ROOT\typeId\shell\open\command = "exe" "%1". Each write stands alone: one that
// fails does not stop the others, and nothing is reported (the program runs on without the
// registration). Nothing is written without a type id; the extension only when it starts
// with '.'.
#pragma once
#include <string>

namespace ui {

void RegisterShellFileType(const std::string& ext, const std::string& typeId,
                           const std::string& typeName);

}  // namespace ui
