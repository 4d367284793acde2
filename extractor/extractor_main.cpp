// The extraction run: check the whole archive behind the program, show the application name,
// write every entry into "%TEMP%\by <archive name>", then start the stored command (or, with
// Shift held, the file browser on the folder).
#include "extractor.h"

#include <stdlib.h>

#include "../container/names.h"
#include "../container/reader.h"

namespace ostrel {

namespace {

// The file's size came from the runtime's signed 32-bit position, and the reader reads only
// inside it: every offset fits a seek.
bool ReadAtStream(void* context, uint64_t offset, void* buf, uint32_t n) {
  FILE* f = static_cast<FILE*>(context);
  if (fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return fread(buf, n, 1, f) == 1;  // the reader never asks for 0 bytes
}

int Finish(Outcome outcome) {
  if (outcome != kDone) ShowBanner(kNotices[outcome], kNoticeMilliseconds);
  return -static_cast<int>(outcome);
}

}  // namespace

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
  FILE* out = fopen(name, "wb");
  if (!out) {
    free(buffer);
    return kWriteFailed;
  }
  Outcome result = kDone;
  while (size > 0) {
    uint32_t piece = size < qrv::kPieceSize ? size : qrv::kPieceSize;
    if (fread(buffer, piece, 1, archive) != 1) {
      result = kDamaged;
      break;
    }
    if (fwrite(buffer, piece, 1, out) != 1) {
      result = kWriteFailed;
      break;
    }
    size -= piece;
  }
  if (fclose(out) != 0 && result == kDone) result = kWriteFailed;
  free(buffer);
  return result;
}

int ExtractorMain() {
  // The program's own path; a path that does not fit is refused, never cut.
  char path[kPathBufferSize];
  DWORD pathLength = GetModuleFileNameA(nullptr, path, sizeof path);
  if (pathLength == 0 || pathLength >= sizeof path) return Finish(kOwnPathTooLong);

  FILE* archive = fopen(path, "rb");
  if (!archive) return Finish(kCannotOpen);
  const UINT codePage = GetACP();
  char* name = const_cast<char*>(AfterLastSeparator(path, codePage));
  const DWORD nameLength = pathLength - static_cast<DWORD>(name - path);

  // The whole archive is checked before anything is shown or created.
  long fileSize = fseek(archive, 0, SEEK_END) == 0 ? ftell(archive) : -1;
  if (fileSize < 0) return Finish(kDamaged);
  qrv::ArchiveLayout layout;
  if (qrv::LocateArchive(static_cast<uint64_t>(fileSize), ReadAtStream, archive, &layout) !=
      qrv::ReadError::kNone) {
    return Finish(kDamaged);
  }
  uint8_t* directory = static_cast<uint8_t*>(malloc(layout.directoryLength));
  if (!directory) return Finish(kNoMemory);
  // Every name must also convert exactly from the code page. The names are whole characters
  // between ASCII size fields and NULs, so the whole directory converts exactly when each
  // name does.
  if (!ReadAtStream(archive, layout.directoryOffset, directory, layout.directoryLength) ||
      qrv::CheckDirectory(&layout, directory, codePage) != qrv::ReadError::kNone ||
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, reinterpret_cast<char*>(directory),
                          static_cast<int>(layout.directoryLength), nullptr, 0) == 0) {
    return Finish(kDamaged);
  }

  // The extraction folder: the temporary path, "by " and the archive's file name. Behind it
  // the buffer must hold '\' and the longest name, and a fresh file's name of up to 12 bytes
  // written in a name's place: checked here, before anything is created.
  char folder[kPathBufferSize];
  DWORD tempLength = GetTempPathA(sizeof folder, folder);
  uint32_t behind = layout.longestNameLength;
  if (behind != 0) behind = 1 + (behind > kFreshNameLength ? behind : kFreshNameLength);
  if (tempLength == 0 || tempLength + 3 + nameLength + behind >= sizeof folder) {
    return Finish(kFolderPathTooLong);
  }
  AppendText(AppendText(folder + tempLength, "by "), name);

  // appName and commandLine end at their first NUL, at the latest at the field's last byte.
  char* appName = reinterpret_cast<char*>(layout.header + qrv::kAppNameOffset);
  char* command = reinterpret_cast<char*>(layout.header + qrv::kCommandLineOffset);
  appName[qrv::kAppNameSize - 1] = '\0';
  command[qrv::kCommandLineSize - 1] = '\0';

  ShowBanner(appName, kAppNameMilliseconds);

  // A folder left by an earlier run is used again; one that cannot be entered stops the run,
  // so that no entry lands in whatever folder was current.
  CreateDirectoryA(folder, nullptr);
  if (!SetCurrentDirectoryA(folder)) return Finish(kFolderFailed);

  // The directory was the last read: the stream stands at the first entry's data.
  qrv::DirectoryCursor cursor = qrv::FirstEntry(layout, directory);
  qrv::EntryView entry;
  while (qrv::NextEntry(&cursor, &entry)) {
    Outcome copied = CopyEntryOut(archive, entry.name, entry.size);
    if (copied != kDone) return Finish(copied);
  }
  free(directory);
  fclose(archive);

  bool browse = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
  name[-1] = '\0';  // the path now names the archive's own folder
  StartCommand(command, folder, path, browse);
  return Finish(kDone);
}

}  // namespace ostrel

// The process entry: no C runtime start-up; the runtime DLL initialises itself.
extern "C" void __stdcall Entry() {
  ExitProcess(static_cast<UINT>(ostrel::ExtractorMain()));
}
