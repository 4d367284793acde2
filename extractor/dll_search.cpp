// Where the extractors' DLLs come from.
#include "extractor/extractor.h"

namespace ostrel {

// No DLL that the system or its libraries load by name comes from the archive's folder (the
// download folder, where anything else lies too): only the system folder is searched. Windows
// XP has neither call of the default folders nor, before its first service pack, the DLL
// folder; both are looked up at run time. (The window program and the command line do the
// same in pack/platform/dll_search_win.cpp, which the stubs, built of their own sources and the
// container's alone, do not link.)
void SearchDllsInSystemOnly() {
  const HMODULE kernel = GetModuleHandleA("kernel32");
  typedef BOOL(WINAPI * DefaultFoldersFn)(DWORD);
  typedef BOOL(WINAPI * DllFolderFn)(LPCSTR);
  const auto defaultFolders = reinterpret_cast<DefaultFoldersFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (defaultFolders && defaultFolders(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  const auto dllFolder = reinterpret_cast<DllFolderFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (dllFolder) dllFolder("");  // the program's folder leaves the search order
}

}  // namespace ostrel
