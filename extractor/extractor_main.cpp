// The extraction run: check the whole archive behind the program, show the application name,
// write every entry into "%TEMP%\by <archive name>", then start the stored command (or, with
// Shift held, the file browser on the folder).
#include "extractor/extractor.h"

#include <stdlib.h>

#include "container/names.h"
#include "container/open.h"

namespace ostrel {

namespace {

// The file's size came from the runtime's signed 32-bit position, and the reader reads only
// inside it: every offset fits a seek.
bool ReadAtStream(void* context, uint64_t offset, void* buf, uint32_t n) {
  FILE* f = static_cast<FILE*>(context);
  if (fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return fread(buf, n, 1, f) == 1;  // the reader never asks for 0 bytes
}

uint8_t* AllocateDirectory(void*, uint32_t length) {
  return static_cast<uint8_t*>(malloc(length));
}

// "~qrv" and 8 letters a to p (the digits of a number in base 16): a fresh file's name, never
// longer than 12 bytes.
constexpr DWORD kFreshNameSize = 13;
constexpr DWORD kFinalPathSize = 2 * MAX_PATH;

bool SameText(const char* a, const char* b) {
  while (*a == *b && *a) ++a, ++b;
  return *a == *b;
}

// Whether the handle's file is reached as `name` in the working directory itself. Under Wine a
// symbolic link shows neither a reparse point nor a link count of its own: the file the handle
// reached is then another name, the link's target. The final path is a call of Windows Vista
// and later, looked up at run time so that the stub still starts on XP, which has no symbolic
// links to files; without it every existing name gets a fresh file.
typedef DWORD(WINAPI* FinalPathFn)(HANDLE, LPSTR, DWORD, DWORD);
bool ReachedAsNamed(HANDLE file, const char* name) {
  const FinalPathFn finalPath = reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32"), "GetFinalPathNameByHandleA")));
  if (!finalPath) return false;
  char expected[kFinalPathSize];
  char reached[kFinalPathSize];
  HANDLE here = OpenFile(".", 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (here == INVALID_HANDLE_VALUE) return false;
  DWORD n = finalPath(here, expected, kFinalPathSize - kPathBufferSize - 1, 0);
  CloseHandle(here);
  if (n == 0 || n >= kFinalPathSize - kPathBufferSize - 1) return false;
  expected[n] = '\\';
  AppendText(expected + n + 1, name);  // a name is at most 255 bytes
  n = finalPath(file, reached, kFinalPathSize, 0);
  return n != 0 && n < kFinalPathSize && SameText(reached, expected);
}

// The existing file `name`, opened for rewriting in place and emptied, when it is a plain file
// with one link reached under its own name; otherwise no handle, and it is left as it is.
HANDLE OpenPlainFile(const char* name) {
  HANDLE file = OpenFile(name, GENERIC_WRITE, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
      info.nNumberOfLinks == 1 && ReachedAsNamed(file, name) && SetEndOfFile(file)) {
    return file;
  }
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

// A new file under a fresh name in the working directory; its name goes to `fresh`. A name
// taken already (by anything, a dangling link too) is passed over for the next one; `seed`
// only spreads the names of runs side by side.
HANDLE CreateFresh(char fresh[kFreshNameSize], uintptr_t seed) {
  for (int attempt = 0; attempt < 16; ++attempt, ++seed) {
    char* digit = AppendText(fresh, "~qrv");
    for (int shift = 28; shift >= 0; shift -= 4) *digit++ = 'a' + ((seed >> shift) & 15);
    *digit = '\0';
    HANDLE file = OpenFile(fresh, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file != INVALID_HANDLE_VALUE) return file;
  }
  fresh[0] = '\0';
  return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE OpenFile(const char* name, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, flags, nullptr);
}

char* AppendText(char* to, const char* text) {
  while ((*to = *text++) != '\0') ++to;
  return to;
}

const char* AfterLastSeparator(const char* path, UINT codePage) {
  const char* name = path;
  for (const char* p = path; *p;) {
    if (*p == '\\' || *p == '/') {
      name = ++p;
    } else {
      p += (qrv::IsLeadByte(codePage, static_cast<uint8_t>(*p)) && p[1]) ? 2 : 1;
    }
  }
  return name;
}

Outcome CopyEntryOut(FILE* archive, const char* name, uint32_t size) {
  char* buffer = static_cast<char*>(malloc(qrv::kPieceSize));
  if (!buffer) return kNoMemory;
  // The common case, a name new in the folder, costs one create.
  char fresh[kFreshNameSize] = "";
  HANDLE out = OpenFile(name, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (out == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      out = OpenPlainFile(name);
      if (out == INVALID_HANDLE_VALUE) {
        out = CreateFresh(fresh, reinterpret_cast<uintptr_t>(buffer));
      }
    }
  }
  Outcome result = out == INVALID_HANDLE_VALUE ? kWriteFailed : kDone;
  while (result == kDone && size > 0) {
    uint32_t piece = size < qrv::kPieceSize ? size : qrv::kPieceSize;
    DWORD written;
    if (fread(buffer, piece, 1, archive) != 1) {
      result = kDamaged;
    } else if (!WriteFile(out, buffer, piece, &written, nullptr) || written != piece) {
      result = kWriteFailed;
    }
    size -= piece;
  }
  if (out != INVALID_HANDLE_VALUE && !CloseHandle(out) && result == kDone) result = kWriteFailed;
  if (fresh[0]) {
    // The fresh file takes the name's place; the move replaces a link itself, not its target.
    if (result == kDone && !MoveFileExA(fresh, name, MOVEFILE_REPLACE_EXISTING)) {
      result = kWriteFailed;
    }
    if (result != kDone) DeleteFileA(fresh);
  }
  free(buffer);
  return result;
}

// One result: each step runs only while nothing has failed, the directory and the stream are
// released on every path, and the outcome is reported once at the end.
int ExtractorMain() {
  Outcome res = kDone;
  FILE* archive = nullptr;
  uint8_t* directory = nullptr;
  qrv::ArchiveLayout layout;
  const UINT codePage = GetACP();

  // The program's own path; a path that does not fit is refused, never cut.
  char path[kPathBufferSize];
  DWORD pathLength = GetModuleFileNameA(nullptr, path, sizeof path);
  if (pathLength == 0 || pathLength >= sizeof path) res = kOwnPathTooLong;
  char* name = path;
  DWORD nameLength = 0;
  if (res == kDone) {
    name = const_cast<char*>(AfterLastSeparator(path, codePage));
    nameLength = pathLength - static_cast<DWORD>(name - path);
    archive = fopen(path, "rb");
    if (!archive) res = kCannotOpen;
  }

  // The whole archive is checked before anything is shown or created. Every name must also
  // convert exactly from the code page. The names are whole characters between ASCII size
  // fields and NULs, so the whole directory converts exactly when each name does.
  if (res == kDone) {
    long fileSize = fseek(archive, 0, SEEK_END) == 0 ? ftell(archive) : -1;
    qrv::ReadError e = fileSize < 0 ? qrv::ReadError::kReadFailed
                                    : qrv::OpenArchive(static_cast<uint64_t>(fileSize),
                                                       ReadAtStream, archive, codePage,
                                                       AllocateDirectory, nullptr, &layout,
                                                       &directory);
    if (e == qrv::ReadError::kNoMemory) {
      res = kNoMemory;
    } else if (e != qrv::ReadError::kNone ||
               MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS,
                                   reinterpret_cast<char*>(directory),
                                   static_cast<int>(layout.directoryLength), nullptr, 0) == 0) {
      res = kDamaged;
    }
  }

  // The extraction folder: the temporary path, "by " and the archive's file name. Behind it
  // the buffer must hold '\' and the longest name, and a fresh file's name of up to 12 bytes
  // written in a name's place: checked here, before anything is created.
  char folder[kPathBufferSize];
  if (res == kDone) {
    DWORD tempLength = GetTempPathA(sizeof folder, folder);
    uint32_t behind = layout.longestNameLength;
    if (behind != 0) behind = 1 + (behind > kFreshNameLength ? behind : kFreshNameLength);
    if (tempLength == 0 || tempLength + 3 + nameLength + behind >= sizeof folder) {
      res = kFolderPathTooLong;
    } else {
      AppendText(AppendText(folder + tempLength, "by "), name);
    }
  }

  // appName and commandLine end at their first NUL, at the latest at the field's last byte.
  char* appName = reinterpret_cast<char*>(layout.header + qrv::kAppNameOffset);
  char* command = reinterpret_cast<char*>(layout.header + qrv::kCommandLineOffset);
  if (res == kDone) {
    appName[qrv::kAppNameSize - 1] = '\0';
    command[qrv::kCommandLineSize - 1] = '\0';
    ShowBanner(appName, kAppNameMilliseconds);

    // A folder left by an earlier run is used again; one that cannot be entered stops the run,
    // so that no entry lands in whatever folder was current.
    CreateDirectoryA(folder, nullptr);
    if (!SetCurrentDirectoryA(folder)) res = kFolderFailed;
  }

  // The directory was the last read: the stream stands at the first entry's data.
  if (res == kDone) {
    qrv::DirectoryCursor cursor = qrv::FirstEntry(layout, directory);
    qrv::EntryView entry;
    while (res == kDone && qrv::NextEntry(&cursor, &entry)) {
      res = CopyEntryOut(archive, entry.name, entry.size);
    }
  }

  free(directory);  // null when none was had
  if (archive) fclose(archive);

  if (res == kDone) {
    bool browse = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
    *name = '\0';  // the path now names the archive's own folder, with its separator
    res = StartCommand(command, folder, path, browse);
  }
  if (res != kDone) ShowBanner(kNotices[res], kNoticeMilliseconds);
  return -static_cast<int>(res);
}

}  // namespace ostrel

// The process entry: no C runtime start-up; the runtime DLL initialises itself.
extern "C" void __stdcall Entry() {
  ExitProcess(static_cast<UINT>(ostrel::ExtractorMain()));
}
