// The extraction run: check the whole archive behind the program, show the application name,
// write every entry into "%TEMP%\by <archive name>", then start the stored command (or, with
// Shift held, the file browser on the folder).
#include "extractor/extractor.h"

#include <stdlib.h>

#include "container/names.h"
#include "container/open.h"
#include "extractor/text_calls.h"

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

// `wide` with its NUL in the code page, into `to` (kPathBufferSize bytes): the bytes written,
// NUL included, or 0 when a character has no exact spelling there (no best-fit stand-in, no
// default character).
DWORD ToCodePage(const wchar_t* wide, char* to, UINT codePage) {
  BOOL usedDefault = FALSE;
  const bool utf8 = codePage == CP_UTF8;  // spells every character; refuses those flags
  int n = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, to,
                              kPathBufferSize, nullptr, utf8 ? nullptr : &usedDefault);
  return usedDefault ? 0 : static_cast<DWORD>(n);
}

}  // namespace

void ShowBanner(const char* text, DWORD milliseconds) { ShowBannerOf<Ansi>(text, milliseconds); }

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
  char fresh[kFreshNameSize];
  EntryFile<Ansi> out = {name, fresh};
  out.Create(fresh, reinterpret_cast<uintptr_t>(buffer));
  Outcome result = out.handle == INVALID_HANDLE_VALUE ? kWriteFailed : kDone;
  while (result == kDone && size > 0) {
    uint32_t piece = size < qrv::kPieceSize ? size : qrv::kPieceSize;
    DWORD written;
    if (fread(buffer, piece, 1, archive) != 1) {
      result = kDamaged;
    } else if (!WriteFile(out.handle, buffer, piece, &written, nullptr) || written != piece) {
      result = kWriteFailed;
    }
    size -= piece;
  }
  result = out.Finish(result);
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

  // The program's own path, asked in UTF-16 and opened by that name: the code page's spelling
  // of a character it lacks may name another file. The path is used in the code page too, so
  // it must convert exactly; a path that does not fit is refused, never cut.
  wchar_t widePath[MAX_PATH];
  DWORD pathChars = GetModuleFileNameW(nullptr, widePath, MAX_PATH);
  if (pathChars == 0 || pathChars >= MAX_PATH) res = kOwnPathTooLong;
  char path[kPathBufferSize];
  if (res == kDone && ToCodePage(widePath, path, codePage) == 0) res = kPathNotInCodePage;
  char* name = path;
  DWORD nameChars = pathChars;
  if (res == kDone) {
    name = const_cast<char*>(AfterLastSeparator(path, codePage));
    for (DWORD i = 0; i < pathChars; ++i) {
      if (widePath[i] == L'\\' || widePath[i] == L'/') nameChars = pathChars - i - 1;
    }
    archive = _wfopen(widePath, L"rb");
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
  // the path must hold '\' and the longest name, and a fresh file's name of 12 characters
  // written in a name's place. Windows counts a path's length in characters, MAX_PATH with
  // the NUL: checked here, before anything is created. The temporary path, asked in UTF-16,
  // must convert exactly, or the folder could be another one.
  char folder[kPathBufferSize];
  if (res == kDone) {
    DWORD behind = 0;
    qrv::DirectoryCursor cursor = qrv::FirstEntry(layout, directory);
    qrv::EntryView entry;
    while (qrv::NextEntry(&cursor, &entry)) {
      DWORD chars = static_cast<DWORD>(
          MultiByteToWideChar(codePage, 0, entry.name, -1, nullptr, 0) - 1);
      if (chars < kFreshNameLength) chars = kFreshNameLength;
      if (chars + 1 > behind) behind = chars + 1;
    }
    wchar_t wideTemp[MAX_PATH + 1];
    DWORD tempChars = GetTempPathW(MAX_PATH + 1, wideTemp);
    if (tempChars == 0 || tempChars + 3 + nameChars + behind >= MAX_PATH) {
      res = kFolderPathTooLong;
    } else {
      DWORD tempLength = ToCodePage(wideTemp, folder, codePage);
      if (tempLength == 0) {
        res = kPathNotInCodePage;
      } else {
        AppendText(AppendText(folder + tempLength - 1, "by "), name);
      }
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
  ostrel::SearchDllsInSystemOnly();
  ExitProcess(static_cast<UINT>(ostrel::ExtractorMain()));
}
