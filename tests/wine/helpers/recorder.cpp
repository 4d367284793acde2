// Test helper: records that it ran. Appends to the file named by %QRV_RECORD% (default
// C:\recorder.txt) one record of lines, in the system code page:
//   exe <own path>
//   cwd <working directory>
//   arg <argument>        (one line per argument, argv[1] on)
//   file <name>           (with QRV_LIST set: one line per file in the working directory)
//   end
// With QRV_WRITE=NAME it then writes a file of its own at NAME in the working directory, with
// QRV_REPLACE=NAME it replaces the file at NAME by another one (removed, written anew), and
// with QRV_EXIT=N it exits with N.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  char record[MAX_PATH] = "C:\\recorder.txt";
  DWORD n = GetEnvironmentVariableA("QRV_RECORD", record, sizeof record);
  if (n >= sizeof record) return 2;
  if (n == 0) lstrcpyA(record, "C:\\recorder.txt");
  char exe[MAX_PATH * 2] = "";
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  char cwd[MAX_PATH * 2] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  FILE* f = fopen(record, "ab");
  if (!f) return 1;
  fprintf(f, "exe %s\ncwd %s\n", exe, cwd);
  for (int i = 1; i < argc; ++i) fprintf(f, "arg %s\n", argv[i]);
  if (getenv("QRV_LIST")) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA("*", &found);
    for (BOOL more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileA(h, &found)) {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) fprintf(f, "file %s\n", found.cFileName);
    }
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
  fputs("end\n", f);
  if (fclose(f) != 0) return 1;
  const char* names[] = {getenv("QRV_WRITE"), getenv("QRV_REPLACE")};
  for (const char* name : names) {
    if (!name) continue;
    if (name == names[1]) DeleteFileA(name);
    FILE* own = fopen(name, "wb");
    if (!own || fputs("the command's own", own) < 0 || fclose(own) != 0) return 1;
  }
  const char* code = getenv("QRV_EXIT");
  return code ? atoi(code) : 0;
}
