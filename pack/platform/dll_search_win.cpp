#include "pack/platform/dll_search_win.h"

#include <windows.h>

namespace qrv {

// Both calls are looked up at run time: Windows XP has neither the default folders nor,
// before its first service pack, the DLL folder.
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

}  // namespace qrv
