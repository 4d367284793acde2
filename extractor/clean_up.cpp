// The format-2 stub's clean-up after a waited command: what the run made goes, and nothing
// else.
#include "extractor/run_wide.h"

namespace ostrel {

namespace {

bool IsMade(const Made& m, const BY_HANDLE_FILE_INFORMATION& info) {
  return m.id.Names(info) && info.nFileSizeHigh == m.sizeHigh &&
         info.nFileSizeLow == m.sizeLow &&
         info.ftLastWriteTime.dwLowDateTime == m.written.dwLowDateTime &&
         info.ftLastWriteTime.dwHighDateTime == m.written.dwHighDateTime;
}

// After a waited command: what the run made goes, in reverse directory order (a folder's
// contents before it): a file only while it is still the file the run wrote, a folder only
// if the run made it and it is empty.
void RemoveMade(const Made* made, uint32_t count, const uint8_t* directory, wchar_t* longFolder,
                wchar_t* folderEnd) {
  for (uint32_t i = count; i-- > 0;) {
    const Made& m = made[i];
    if (!m.made) continue;
    PutEntryPath(folderEnd, reinterpret_cast<const char*>(directory + m.position), m.pathLength);
    if (m.kind == qrv::EntryKind::kFolder) {
      RemoveFolder(longFolder);
      continue;
    }
    // The file at the name is compared by a handle, and removed only when it is the same.
    HANDLE h = Wide::Open(longFolder, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE) continue;
    if (GetFileInformationByHandle(h, &info) && IsMade(m, info)) {
      SetFileAttributesW(longFolder, FILE_ATTRIBUTE_NORMAL);  // a read-only mark goes first
      DeleteFileW(longFolder);  // gone once this handle closes
    }
    CloseHandle(h);
  }
  *folderEnd = 0;
}

}  // namespace

// A folder goes once it is empty and nothing holds it any more. A program the command started
// may hold it for a moment after the command itself has ended (under Wine, the host of the
// command's console does, as its working directory): the removal is tried again for up to 2 s.
bool RemoveFolder(const wchar_t* path) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (RemoveDirectoryW(path)) return true;
    if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
    Sleep(50);
  }
  return false;
}

// With the wait flag, once the command has ended or the run has failed: what the run made
// goes (RemoveMade), then the folders it made on the way to the extraction folder.
void RemoveRun(Run* r) {
  RemoveMade(r->made, r->entries, static_cast<uint8_t*>(r->directory), r->longFolder,
             r->folderEnd);
  for (wchar_t* end = r->folderEnd; r->firstMade;) {
    *end = 0;
    if (!RemoveFolder(r->longFolder) || end == r->firstMade) break;
    do --end; while (*end != L'\\');
  }
}

}  // namespace ostrel
