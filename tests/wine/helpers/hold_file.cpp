// Holds a file open without sharing, as a program that has it in use does, until told to let go.
//   hold_file.exe FILE READY RELEASE [rw]
// Creates READY once FILE is held, then waits for RELEASE to exist (two minutes at the most).
// With rw the file is shared for reading and writing (not for deletion or renaming).
#include <windows.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && strcmp(argv[4], "rw") == 0)) return 2;
  const DWORD share = argc == 5 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  for (int i = 0; i < 6000 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
  CloseHandle(held);
  return 0;
}
