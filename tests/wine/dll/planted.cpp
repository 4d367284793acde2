// A DLL planted beside a program under the name of a system library. Loaded, it creates the
// file named by %QRV_PLANT_MARK% and refuses to stay, so the program goes on with the system's
// own library (or without it) and the mark alone tells that the plant's code ran.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char mark[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("QRV_PLANT_MARK", mark, sizeof mark);
  if (n != 0 && n < sizeof mark) {
    CloseHandle(CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  return FALSE;
}
