// The extraction run: check the whole archive behind the program, show the application name,
// write every entry into "%TEMP%\by <archive name>", then start the stored command (or, with
// Shift held, the file browser on the folder).
#include "extractor.h"

#include <stdlib.h>
#include <string.h>

#include "../container/reader.h"

namespace ostrel {

HINSTANCE g_instance;

namespace {

// The archive is below 2^31 bytes: every position fits the runtime's signed 32-bit seek.
bool ReadAtStream(void* context, uint64_t offset, void* buf, uint32_t n) {
  FILE* f = static_cast<FILE*>(context);
  if (offset > qrv::kMaxArchiveSize || n > qrv::kMaxArchiveSize - offset) return false;
  if (fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return n == 0 || fread(buf, n, 1, f) == 1;
}

int Finish(Outcome outcome) {
  if (outcome != kDone) ShowBanner(kNotices[outcome].text, kNoticeMilliseconds);
  return kNotices[outcome].exitCode;
}

}  // namespace

const char* AfterLastSeparator(const char* path) {
  const char* name = path;
  for (const char* p = path; *p;) {
    if (*p == '\\' || *p == '/') {
      name = ++p;
    } else {
      p += (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) ? 2 : 1;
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

int ExtractorMain(HINSTANCE instance) {
  g_instance = instance;

  // The program's own path; a path that does not fit is refused, never cut.
  char path[kPathBufferSize];
  DWORD pathLength = GetModuleFileNameA(nullptr, path, sizeof path);
  if (pathLength == 0 || pathLength >= sizeof path) return Finish(kOwnPathTooLong);

  FILE* archive = fopen(path, "rb");
  if (!archive) return Finish(kCannotOpen);

  char archiveName[kPathBufferSize];
  const char* name = AfterLastSeparator(path);
  strcpy(archiveName, name);
  // The archive's own folder, without its last separator: never searched for the command.
  char archiveFolder[kPathBufferSize];
  uint32_t folderLength = name > path ? static_cast<uint32_t>(name - path - 1) : 0;
  memcpy(archiveFolder, path, folderLength);
  archiveFolder[folderLength] = '\0';

  // The whole archive is checked before anything is shown or created.
  long fileSize = fseek(archive, 0, SEEK_END) == 0 ? ftell(archive) : -1;
  if (fileSize < 0) return Finish(kDamaged);
  qrv::ArchiveLayout layout;
  if (qrv::LocateArchive(static_cast<uint64_t>(fileSize), ReadAtStream, archive, &layout) !=
      qrv::ReadError::kNone) {
    return Finish(kDamaged);
  }
  uint8_t* directory = static_cast<uint8_t*>(malloc(layout.directoryLength + 1));
  if (!directory) return Finish(kNoMemory);
  if (!ReadAtStream(archive, layout.directoryOffset, directory, layout.directoryLength) ||
      qrv::CheckDirectory(&layout, directory, GetACP()) != qrv::ReadError::kNone) {
    return Finish(kDamaged);
  }

  // The extraction folder: the temporary path, "by " and the archive's file name.
  char folder[kPathBufferSize];
  DWORD tempLength = GetTempPathA(sizeof folder, folder);
  if (tempLength == 0 || tempLength >= sizeof folder ||
      tempLength + 3 + strlen(archiveName) >= sizeof folder) {
    return Finish(kFolderPathTooLong);
  }
  strcpy(folder + tempLength, "by ");
  strcpy(folder + tempLength + 3, archiveName);

  char appName[qrv::kAppNameSize];
  uint32_t appNameLength =
      qrv::HeaderTextLength(layout.header + qrv::kAppNameOffset, qrv::kAppNameSize);
  memcpy(appName, layout.header + qrv::kAppNameOffset, appNameLength);
  appName[appNameLength] = '\0';
  char command[qrv::kCommandLineSize];
  uint32_t commandLength =
      qrv::HeaderTextLength(layout.header + qrv::kCommandLineOffset, qrv::kCommandLineSize);
  memcpy(command, layout.header + qrv::kCommandLineOffset, commandLength);
  command[commandLength] = '\0';

  ShowBanner(appName, kAppNameMilliseconds);

  // A folder left by an earlier run is used again; one that cannot be entered stops the run,
  // so that no entry lands in whatever folder was current.
  CreateDirectoryA(folder, nullptr);
  if (!SetCurrentDirectoryA(folder)) return Finish(kFolderFailed);

  if (fseek(archive, static_cast<long>(layout.dataOffset), SEEK_SET) != 0) {
    return Finish(kDamaged);
  }
  qrv::DirectoryCursor cursor = qrv::FirstEntry(layout, directory);
  qrv::EntryView entry;
  while (qrv::NextEntry(&cursor, &entry)) {
    Outcome copied = CopyEntryOut(archive, entry.name, entry.size);
    if (copied != kDone) return Finish(copied);
  }
  free(directory);
  fclose(archive);

  bool browse = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
  StartCommand(command, folder, archiveFolder, browse);
  return Finish(kDone);
}

}  // namespace ostrel

// The process entry: no C runtime start-up; the runtime DLL initialises itself.
extern "C" void __stdcall Entry() {
  ExitProcess(static_cast<UINT>(ostrel::ExtractorMain(GetModuleHandleA(nullptr))));
}
