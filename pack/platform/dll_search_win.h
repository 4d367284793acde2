// Where the Windows programs load DLLs from: the system folder only, so that no DLL that the
// system or its libraries load by name comes from the program's own folder (the download
// folder, for a program a browser saved).
//
//   int main() { qrv::SearchDllsInSystemOnly(); ... }  // first thing
#pragma once

namespace qrv {

// Restricts the DLL search of the whole process to the system folder where the system can
// (Windows 7 with its update, and later); elsewhere takes the program's folder out of it.
void SearchDllsInSystemOnly();

}  // namespace qrv
