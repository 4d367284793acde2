// Whole-buffer reads and writes on a Win32 handle, and the failure report, for the reference
// programs of the benchmark.
#pragma once
#include <stdio.h>
#include <windows.h>

// Prints "PROGRAM: WHAT (error N)" and returns the exit code of a failure.
inline int Fail(const char* program, const char* what) {
  fprintf(stderr, "%s: %s (error %lu)\n", program, what, GetLastError());
  return 1;
}

inline bool ReadExactly(HANDLE h, void* buffer, DWORD n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    DWORD got = 0;
    if (!ReadFile(h, p, n, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

inline bool WriteAll(HANDLE h, const char* p, DWORD n) {
  while (n > 0) {
    DWORD wrote = 0;
    if (!WriteFile(h, p, n, &wrote, nullptr) || wrote == 0) return false;
    p += wrote;
    n -= wrote;
  }
  return true;
}
