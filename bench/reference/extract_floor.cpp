// The floor of an extraction under Windows: what any extractor must do for each entry and
// nothing more. Reads the archive the way the extractor does (trailer, header, directory,
// then the data in one sequential stream) and, in "%TEMP%\floor <archive name>", creates,
// writes in 64 KiB pieces and closes each entry with CreateFileA/WriteFile/CloseHandle.
//
//   extract_floor.exe ARCHIVE        exit 0 when every entry is on disk, 1 otherwise
//
// No checks of the archive beyond what reading it needs: the benchmark feeds it its own
// archives and compares the result with the source.
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "floor_io.h"

namespace {

const char kProgram[] = "extract_floor";
const DWORD kPiece = 65536;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ReadAt(HANDLE h, uint32_t offset, void* buffer, DWORD n) {
  return SetFilePointer(h, LONG(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadExactly(h, buffer, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: extract_floor ARCHIVE\n");
    return 2;
  }
  HANDLE archive = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (archive == INVALID_HANDLE_VALUE) return Fail(kProgram, "cannot open the archive");
  DWORD size = GetFileSize(archive, nullptr);
  uint8_t trailer[8], header[200];
  if (size == INVALID_FILE_SIZE || size < 8 || !ReadAt(archive, size - 8, trailer, 8) ||
      memcmp(trailer, "QRVA", 4) != 0) {
    return Fail(kProgram, "no trailer");
  }
  const uint32_t headerOffset = Le32(trailer + 4);
  if (!ReadAt(archive, headerOffset, header, sizeof header)) return Fail(kProgram, "no header");
  const uint32_t directoryLength = Le32(header + 196);
  char* directory = static_cast<char*>(malloc(directoryLength + 1));
  char* buffer = static_cast<char*>(malloc(kPiece));
  if (!directory || !buffer) return Fail(kProgram, "no memory");
  if (!ReadExactly(archive, directory, directoryLength)) return Fail(kProgram, "no directory");
  directory[directoryLength] = '\0';

  // The folder: the temporary path, "floor " and the archive's file name.
  char folder[MAX_PATH];
  const char* name = argv[1];
  for (const char* p = argv[1]; *p; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n + 6 + strlen(name) >= sizeof folder) {
    return Fail(kProgram, "temporary path too long");
  }
  strcpy(folder + n, "floor ");
  strcat(folder, name);
  CreateDirectoryA(folder, nullptr);
  if (!SetCurrentDirectoryA(folder)) return Fail(kProgram, "cannot enter the folder");

  // Entries: "%10d %s" and a NUL each, an empty text at the end. The stream stands at the
  // first entry's data.
  for (char* entry = directory; *entry; entry += strlen(entry) + 1) {
    DWORD left = strtoul(entry, nullptr, 10);
    HANDLE out = CreateFileA(entry + 11, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return Fail(kProgram, entry + 11);
    while (left > 0) {
      DWORD piece = left < kPiece ? left : kPiece;
      if (!ReadExactly(archive, buffer, piece)) return Fail(kProgram, "archive ended early");
      if (!WriteAll(out, buffer, piece)) return Fail(kProgram, entry + 11);
      left -= piece;
    }
    if (!CloseHandle(out)) return Fail(kProgram, entry + 11);
  }
  CloseHandle(archive);
  return 0;
}
