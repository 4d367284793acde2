// The floor of a build under Windows: list the source folder, read every file with ReadFile
// in 64 KiB pieces and write it into one output with WriteFile, behind a head of the given
// length (the extractor image, header and directory of a real archive, as zeros) and before
// an 8-byte trailer, so that the output has the archive's length and its data the archive's
// offsets. No checks, no temporary name, no window.
//
//   build_floor.exe FOLDER OUTPUT HEAD_BYTES
//
// Prints "seconds=S" (from the start of main to the closed output: the process start is
// left out, as it is for the window program's build) and exits 0, or 1 on a failure.
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "floor_io.h"

namespace {

const char kProgram[] = "build_floor";
const DWORD kPiece = 65536;

}  // namespace

int main(int argc, char** argv) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (argc != 4) {
    fprintf(stderr, "usage: build_floor FOLDER OUTPUT HEAD_BYTES\n");
    return 2;
  }
  char* buffer = static_cast<char*>(calloc(kPiece, 1));
  if (!buffer) return Fail(kProgram, "no memory");
  HANDLE out = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return Fail(kProgram, "cannot create the output");
  if (!SetCurrentDirectoryA(argv[1])) return Fail(kProgram, "cannot enter the folder");

  // The listing first, as a build must know every file before it writes the directory: for
  // each file its size (4 bytes) and its name with the NUL.
  size_t used = 0, room = 1 << 16;
  char* names = static_cast<char*>(malloc(room));
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA("*", &fd);
  if (find == INVALID_HANDLE_VALUE || !names) return Fail(kProgram, "cannot list the folder");
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    size_t n = strlen(fd.cFileName) + 1;
    if (used + 4 + n + 5 > room) {
      room *= 2;
      names = static_cast<char*>(realloc(names, room));
      if (!names) return Fail(kProgram, "no memory");
    }
    memcpy(names + used, &fd.nFileSizeLow, 4);
    memcpy(names + used + 4, fd.cFileName, n);
    used += 4 + n;
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  memset(names + used, 0, 4 + 1);  // an empty name ends the list

  for (DWORD head = strtoul(argv[3], nullptr, 10); head > 0;) {
    DWORD piece = head < kPiece ? head : kPiece;
    if (!WriteAll(out, buffer, piece)) return Fail(kProgram, "cannot write the output");
    head -= piece;
  }
  // Each file read in the pieces of its listed size, no read past its end.
  for (const char* record = names; record[4]; record += 4 + strlen(record + 4) + 1) {
    const char* name = record + 4;
    DWORD left;
    memcpy(&left, record, 4);
    HANDLE in = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return Fail(kProgram, name);
    while (left > 0) {
      DWORD piece = left < kPiece ? left : kPiece;
      if (!ReadExactly(in, buffer, piece)) return Fail(kProgram, name);
      if (!WriteAll(out, buffer, piece)) return Fail(kProgram, "cannot write the output");
      left -= piece;
    }
    CloseHandle(in);
  }
  if (!WriteAll(out, "QRVA\0\0\0\0", 8) || !CloseHandle(out)) {
    return Fail(kProgram, "cannot write the output");
  }
  QueryPerformanceCounter(&end);
  printf("seconds=%.6f\n", double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
  return 0;
}
