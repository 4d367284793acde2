// Test helper: prints the 8.3 spelling of the path given as its argument (GetShortPathNameA),
// in the system code page, without a line end. Exit code 1 when there is none.
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char path[MAX_PATH];
  DWORD n = GetShortPathNameA(argv[1], path, sizeof path);
  if (n == 0 || n >= sizeof path) return 1;
  fputs(path, stdout);
  return 0;
}
