// The extraction run: check the whole archive behind the program, show the application name,
// write every entry into "%TEMP%\by <archive name>", then start the stored command (or, with
// Shift held, the file browser on the folder), one step after another; the entries are written
// by write_entries.cpp.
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

namespace {

// The run's state: what each step leaves for the next, released once at the end.
struct Run {
  UINT codePage;
  FILE* archive;
  uint8_t* directory;
  char* name;                  // the archive's file name inside path
  DWORD nameChars;             // the name's length in characters
  qrv::ArchiveLayout layout;
  char path[kPathBufferSize];  // the program's own path; its folder once unpacked
  char folder[kPathBufferSize];
};

// The program's own path, asked in UTF-16 and opened by that name: the code page's spelling of
// a character it lacks may name another file. The path is used in the code page too, so it
// must convert exactly; a path that does not fit is refused, never cut.
Outcome OpenOwnFile(Run* r) {
  wchar_t widePath[MAX_PATH];
  DWORD pathChars = GetModuleFileNameW(nullptr, widePath, MAX_PATH);
  if (pathChars == 0 || pathChars >= MAX_PATH) return kOwnPathTooLong;
  if (ToCodePage(widePath, r->path, r->codePage) == 0) return kPathNotInCodePage;
  r->name = const_cast<char*>(AfterLastSeparator(r->path, r->codePage));
  r->nameChars = pathChars;
  for (DWORD i = 0; i < pathChars; ++i) {
    if (widePath[i] == L'\\' || widePath[i] == L'/') r->nameChars = pathChars - i - 1;
  }
  r->archive = _wfopen(widePath, L"rb");
  return r->archive ? kDone : kCannotOpen;
}

// The whole archive is checked before anything is shown or created. Every name must also
// convert exactly from the code page. The names are whole characters between ASCII size
// fields and NULs, so the whole directory converts exactly when each name does.
Outcome CheckArchive(Run* r) {
  long fileSize = fseek(r->archive, 0, SEEK_END) == 0 ? ftell(r->archive) : -1;
  // What OpenArchive does with format 1 alone, called straight: the stub links no other layout.
  qrv::ArchiveError e =
      fileSize < 0 ? qrv::ArchiveError::kReadFailed
                   : qrv::format1::Locate(static_cast<uint64_t>(fileSize), ReadAtStream,
                                          r->archive, &r->layout);
  if (e == qrv::ArchiveError::kNone) {
    e = qrv::format1::Load(&r->layout, ReadAtStream, r->archive, r->codePage, AllocateDirectory,
                           nullptr, nullptr, &r->directory);
  }
  if (e == qrv::ArchiveError::kNoMemory) return kNoMemory;
  if (e != qrv::ArchiveError::kNone ||
      MultiByteToWideChar(r->codePage, MB_ERR_INVALID_CHARS,
                          reinterpret_cast<char*>(r->directory),
                          static_cast<int>(r->layout.directoryLength), nullptr, 0) == 0) {
    return kDamaged;
  }
  return kDone;
}

// The extraction folder: the temporary path, "by " and the archive's file name. Behind it the
// path must hold '\' and the longest name, and the staged file's path of 32 characters
// (text_calls.h). Windows counts a path's length in characters, MAX_PATH with the NUL: checked
// here, before anything is created. The temporary path, asked in UTF-16, must convert exactly,
// or the folder could be another one. The files must fit the free space of its volume (when
// the system tells it).
Outcome PlaceFolder(Run* r) {
  DWORD behind = 0;
  qrv::EntryCursor cursor = qrv::format1::FirstEntry(r->layout, r->directory);
  qrv::Entry entry;
  while (qrv::format1::NextEntry(&cursor, &entry)) {
    DWORD chars = static_cast<DWORD>(
        MultiByteToWideChar(r->codePage, 0, entry.path, -1, nullptr, 0) - 1);
    if (chars < kStagedPathLength) chars = kStagedPathLength;
    if (chars + 1 > behind) behind = chars + 1;
  }
  wchar_t wideTemp[MAX_PATH + 1];
  DWORD tempChars = GetTempPathW(MAX_PATH + 1, wideTemp);
  if (tempChars == 0 || tempChars + 3 + r->nameChars + behind >= MAX_PATH) {
    return kFolderPathTooLong;
  }
  DWORD tempLength = ToCodePage(wideTemp, r->folder, r->codePage);
  if (tempLength == 0) return kPathNotInCodePage;
  ULARGE_INTEGER room;
  if (GetDiskFreeSpaceExA(r->folder, &room, nullptr, nullptr) &&
      room.QuadPart < r->layout.unpackedSize) {
    return kNoRoom;
  }
  AppendText(AppendText(r->folder + tempLength - 1, "by "), r->name);
  return kDone;
}

// The application name in the banner (it ends at its first NUL, at the latest at the field's
// last byte), then the folder made and entered. A folder left by an earlier run is used again;
// one that cannot be entered stops the run, so that no entry lands in whatever folder was
// current.
Outcome EnterFolder(Run* r) {
  char* appName = reinterpret_cast<char*>(r->layout.header + qrv::kAppNameOffset);
  appName[qrv::kAppNameSize - 1] = '\0';
  ShowBanner(appName, kAppNameMilliseconds);
  CreateDirectoryA(r->folder, nullptr);
  return SetCurrentDirectoryA(r->folder) ? kDone : kFolderFailed;
}

// The stored command from the folder (or, with Shift held, the file browser on it). The
// command ends at its first NUL, at the latest at the field's last byte.
Outcome Start(Run* r) {
  char* command = reinterpret_cast<char*>(r->layout.header + qrv::kCommandLineOffset);
  command[qrv::kCommandLineSize - 1] = '\0';
  bool browse = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
  *r->name = '\0';  // the path now names the archive's own folder, with its separator
  return StartCommand(command, r->folder, r->path, browse);
}

// The notice of `outcome`, in Japanese where the user's interface language is Japanese and the
// code page is 932 (the texts are its bytes, drawn in the code page), in English elsewhere.
void ShowNotice(Outcome outcome) {
  bool japanese =
      GetACP() == 932 && PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  ShowBanner(Format1Notice(outcome, !japanese), kNoticeMilliseconds);
}

}  // namespace

// One result: each step runs only while nothing has failed, the directory and the stream are
// released on every path, and the outcome is reported once at the end.
int ExtractorMain() {
  // On the heap: built so, the stub takes 20 bytes less code than with the run on the stack.
  Run* run = static_cast<Run*>(malloc(sizeof(Run)));
  Outcome res = kNoMemory;
  if (run) {
    Run& r = *run;
    r.codePage = GetACP();
    r.directory = nullptr;
    res = OpenOwnFile(&r);
    if (res == kDone) {  // the stream is open
      res = CheckArchive(&r);
      if (res == kDone) res = PlaceFolder(&r);
      if (res == kDone) res = EnterFolder(&r);
      // The directory was the last read: the stream stands at the first entry's data.
      if (res == kDone) res = WriteEntries(r.archive, r.layout, r.directory);
      free(r.directory);  // null when none was had
      fclose(r.archive);
      if (res == kDone) res = Start(&r);
    }
    free(run);
  }
  if (res != kDone) ShowNotice(res);
  return -static_cast<int>(res);
}

}  // namespace ostrel

// The process entry: no C runtime start-up; the runtime DLL initialises itself.
extern "C" void __stdcall Entry() {
  qrv::SearchDllsInSystemOnly();
  ExitProcess(static_cast<UINT>(ostrel::ExtractorMain()));
}
