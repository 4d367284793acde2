// Paths as the framework needs them, scanned by characters of the system code page.
//
//   ui::FullPath("a.qrv")            // "C:\\work\\a.qrv"
//   ui::FileTitleOf("C:\\w\\a.qrv")  // "a.qrv"
//   ui::ModuleBaseName()             // "quorvane" for C:\...\quorvane.exe
#pragma once
#include <string>

namespace ui {

// The full form of a path (relative to the working directory); the path itself when the
// system cannot make it.
std::string FullPath(const std::string& path);
// The bare file name of a path (after the last '\', '/' or ':' that is a character of its own).
std::string FileTitleOf(const std::string& path);
// The executable's path (empty when the system does not tell it).
std::string ModulePath();
// The executable's file name without its extension.
std::string ModuleBaseName();

}  // namespace ui
