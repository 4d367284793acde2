// Test helper: records that it ran. Appends to the file named by %QRV_RECORD% (default
// C:\recorder.txt) one record of lines, in the system code page:
//   exe <own path>
//   cwd <working directory>
//   arg <argument>        (one line per argument, argv[1] on)
//   end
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
  fputs("end\n", f);
  return fclose(f) == 0 ? 0 : 1;
}
