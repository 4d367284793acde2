// The system calls the two extractors share, by the width of their texts: the format-1 stub
// calls the ANSI functions in the system code page, the format-2 stub the wide ones in UTF-16.
// Code written once over `T` (Ansi or Wide) compiles to the plain calls of each.
#pragma once
#include "extractor/extractor.h"

namespace ostrel {

struct Ansi {
  typedef char Char;
  typedef STARTUPINFOA StartupInfo;
  // The command's head (at most 127 bytes), ".exe" and the NUL; the whole command line.
  static constexpr DWORD kProgramSize = 136;
  static constexpr DWORD kCommandSize = MAX_PATH + kPathBufferSize + 8;
  static constexpr DWORD kRenameUnits = MAX_PATH;  // an entry's name: at most 255 characters

  static HANDLE Open(const char* name, DWORD access, DWORD disposition, DWORD flags) {
    return OpenFile(name, access, disposition, flags);
  }
  // CreateFileA sharing reading and writing, not deletion.
  static HANDLE OpenUnshared(const char* name, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       flags, nullptr);
  }
  static void Delete(const char* name) { DeleteFileA(name); }
  static BOOL MakeFolder(const char* path) { return CreateDirectoryA(path, nullptr); }
  static void RemoveFolder(const char* path) { RemoveDirectoryA(path); }
  typedef WIN32_FIND_DATAA FindData;
  static HANDLE FindFirst(const char* pattern, FindData* found) {
    return FindFirstFileA(pattern, found);
  }
  static BOOL FindNext(HANDLE search, FindData* found) { return FindNextFileA(search, found); }
  static UINT SystemFolder(char* to, UINT size) { return GetSystemDirectoryA(to, size); }
  static UINT WindowsFolder(char* to, UINT size) { return GetWindowsDirectoryA(to, size); }
  static DWORD Variable(const char* name, char* to, DWORD size) {
    return GetEnvironmentVariableA(name, to, size);
  }
  static DWORD Find(const char* folder, const char* file, DWORD size, char* to) {
    return SearchPathA(folder, file, nullptr, size, to, nullptr);
  }
  static DWORD FullPath(const char* path, DWORD size, char* to) {
    return GetFullPathNameA(path, size, to, nullptr);
  }
  static bool SameFolder(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }
  static BOOL Start(char* commandLine, StartupInfo* startup, PROCESS_INFORMATION* process) {
    return CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          startup, process);
  }
  static const char* AfterSeparator(const char* path, UINT codePage) {
    return AfterLastSeparator(path, codePage);
  }
  static const char* Path() { return "PATH"; }
  static const char* Exe() { return ".exe"; }
  static const char* Explorer() { return "\\explorer.exe\" \""; }
  static const char* Quote() { return "\""; }
  static const char* Nothing() { return ""; }
  static const char* Blank() { return " "; }
  static const char* StagingShape() { return "~qrv????????.unpacking"; }
  static const char* StagedFile() { return "\\file.part"; }
  static void Draw(HDC surface, int x, const char* text, int length) {
    TextOutA(surface, x, kBannerTextY, text, length);
  }
};

struct Wide {
  typedef wchar_t Char;
  typedef STARTUPINFOW StartupInfo;
  // A format-2 command holds up to 1023 UTF-16 units; the arguments given to the run follow
  // (the run's own command line, at most 32,767 units).
  static constexpr DWORD kProgramSize = 1032;
  static constexpr DWORD kCommandSize = kPathBufferSize + 2 * kProgramSize + 8 + 32768;
  static constexpr DWORD kRenameUnits = 1024;  // an entry's path: at most 1023 units

  static HANDLE Open(const wchar_t* name, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, flags, nullptr);
  }
  static HANDLE OpenUnshared(const wchar_t* name, DWORD access, DWORD disposition,
                             DWORD flags) {
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       flags, nullptr);
  }
  static void Delete(const wchar_t* name) { DeleteFileW(name); }
  static BOOL MakeFolder(const wchar_t* path) { return CreateDirectoryW(path, nullptr); }
  static void RemoveFolder(const wchar_t* path) { RemoveDirectoryW(path); }
  typedef WIN32_FIND_DATAW FindData;
  static HANDLE FindFirst(const wchar_t* pattern, FindData* found) {
    return FindFirstFileW(pattern, found);
  }
  static BOOL FindNext(HANDLE search, FindData* found) { return FindNextFileW(search, found); }
  static UINT SystemFolder(wchar_t* to, UINT size) { return GetSystemDirectoryW(to, size); }
  static UINT WindowsFolder(wchar_t* to, UINT size) { return GetWindowsDirectoryW(to, size); }
  static DWORD Variable(const wchar_t* name, wchar_t* to, DWORD size) {
    return GetEnvironmentVariableW(name, to, size);
  }
  static DWORD Find(const wchar_t* folder, const wchar_t* file, DWORD size, wchar_t* to) {
    return SearchPathW(folder, file, nullptr, size, to, nullptr);
  }
  static DWORD FullPath(const wchar_t* path, DWORD size, wchar_t* to) {
    return GetFullPathNameW(path, size, to, nullptr);
  }
  static bool SameFolder(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b) == 0; }
  static BOOL Start(wchar_t* commandLine, StartupInfo* startup, PROCESS_INFORMATION* process) {
    return CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          startup, process);
  }
  // UTF-16 has no trail unit that is a separator.
  static const wchar_t* AfterSeparator(const wchar_t* path, UINT) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p) {
      if (*p == L'\\' || *p == L'/') name = p + 1;
    }
    return name;
  }
  static const wchar_t* Path() { return L"PATH"; }
  static const wchar_t* Exe() { return L".exe"; }
  static const wchar_t* Explorer() { return L"\\explorer.exe\" \""; }
  static const wchar_t* Quote() { return L"\""; }
  static const wchar_t* Nothing() { return L""; }
  static const wchar_t* Blank() { return L" "; }
  static const wchar_t* StagingShape() { return L"~qrv????????.unpacking"; }
  static const wchar_t* StagedFile() { return L"\\file.part"; }
  static void Draw(HDC surface, int x, const wchar_t* text, int length) {
    TextOutW(surface, x, kBannerTextY, text, length);
  }
};

// ShowBanner over the calls of T: the picture, one line of text drawn twice (one pixel apart:
// heavier strokes), the wait. The run's texts are short (an application name ends by byte 63
// in format 1, by 255 UTF-16 units in format 2), so nothing is cut.
template <class T>
void ShowBannerOf(const typename T::Char* text, DWORD milliseconds) {
  HWND window;
  HDC surface = ShowBannerPicture(&window);
  int length = 0;
  while (text[length] != 0) ++length;
  T::Draw(surface, kBannerTextX, text, length);
  T::Draw(surface, kBannerTextX + 1, text, length);
  ReleaseDC(window, surface);
  WaitShown(milliseconds);
}

// Copies `text` with its NUL to `to`; returns the position of the copied NUL.
template <class C>
C* Append(C* to, const C* text) {
  while ((*to = *text++) != 0) ++to;
  return to;
}

// One file or folder by its identity: its volume's serial number and its file index name it
// under every spelling of its path (another case, an 8.3 alias such as Wine's LONG~LMQ.TXT for
// longfilename.txt or Windows' LONGFI~1.TXT, a link to it).
struct Identity {
  DWORD volume, indexHigh, indexLow;

  void Take(const BY_HANDLE_FILE_INFORMATION& info) {
    volume = info.dwVolumeSerialNumber;
    indexHigh = info.nFileIndexHigh;
    indexLow = info.nFileIndexLow;
  }
  bool Names(const BY_HANDLE_FILE_INFORMATION& info) const {
    return volume == info.dwVolumeSerialNumber && indexHigh == info.nFileIndexHigh &&
           indexLow == info.nFileIndexLow;
  }
};

// What stands at `path`, a file or a folder, itself and not a link's target; false when nothing
// does (or it cannot be asked).
template <class T>
bool IdentityAt(const typename T::Char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = T::Open(path, 0, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return known;
}

// A run writes each file in a staging folder of its own inside the extraction folder,
// "~qrv", 8 letters a to p and ".unpacking", as "file.part", and renames it to its name once it
// is complete: a run that is killed leaves a file cut short only there, never under an entry's
// name. The staging folder's listing stays tiny, so that the one new name per entry in the
// extraction folder is the rename's (under Wine every new name makes the whole folder be read).
// While the run goes on it holds the folder and the file being written without delete
// sharing; a later run removes a staging folder that nothing holds, with the file in it.
constexpr DWORD kStagingNameLength = 22;              // ~qrvXXXXXXXX.unpacking
constexpr DWORD kStagedPathLength = kStagingNameLength + 10;  // then \file.part
constexpr DWORD kStagedPathSize = kStagedPathLength + 1;

// Whether `name` is a staging folder's: the stem, 8 letters a to p, the extension.
template <class C>
bool IsStagingName(const C* name, const C* shape) {
  for (DWORD i = 0; i <= kStagingNameLength; ++i) {
    C c = name[i];
    if (shape[i] == '?' ? c < 'a' || c > 'p' : c != shape[i]) return false;
  }
  return true;
}

// Removes the staging folders of earlier runs in the folder that `path` holds up to `end` (its
// final separator; nothing for the working directory), each unless a run holds it: opening it
// for deletion fails then. Only "file.part" and the folder go: a folder that holds anything
// else stays.
template <class T>
void RemoveLeftovers(typename T::Char* path, typename T::Char* end) {
  typename T::FindData found;
  Append(end, T::StagingShape());
  HANDLE search = T::FindFirst(path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            FILE_ATTRIBUTE_DIRECTORY ||
        !IsStagingName(found.cFileName, T::StagingShape())) {
      continue;
    }
    typename T::Char* inner = Append(end, found.cFileName);
    HANDLE held = T::Open(path, DELETE, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (held == INVALID_HANDLE_VALUE) continue;
    CloseHandle(held);
    Append(inner, T::StagedFile());
    T::Delete(path);
    *inner = 0;
    T::RemoveFolder(path);
  } while (T::FindNext(search, &found));
  FindClose(search);
}

// Two calls of the system's native layer (ntdll, in every process of Windows NT), looked up at
// run time: a file's index asked of its handle (FileInternalInformation, the index
// GetFileInformationByHandle tells; under Wine that call asks the volume's device for its
// serial number every time, some 0.6 ms a file), and a file renamed through its handle
// (FileRenameInformation: MoveFileEx opens the file anew by its path first).
typedef LONG(WINAPI* FileInformationFn)(HANDLE file, void* status, void* information,
                                        ULONG size, int kind);
constexpr int kFileInternalInformation = 6;
constexpr int kFileRenameInformation = 10;

// FILE_RENAME_INFORMATION with room for a path of kUnits UTF-16 units.
template <DWORD kUnits>
struct RenameRequest {
  DWORD replace;  // a BOOLEAN, its padding cleared
  HANDLE root;    // the folder the name is taken in
  DWORD bytes;
  wchar_t name[kUnits];
};

// The run's staging folder. `path` holds the extraction folder up to `name` (its final
// separator, or nothing for the working directory) and room for kStagedPathSize more
// characters; once made, it is the staged file's path. The extraction folder is held too:
// the entries' names are given relative to it.
template <class T>
struct Staging {
  typename T::Char* path;
  typename T::Char* name;
  HANDLE folder;
  HANDLE top;  // the extraction folder
  Identity id;
  typename T::Char* inner;  // where "\file.part" starts
  FileInformationFn query, set;

  // The identity of a staged file, open as `file`: its volume is the staging folder's (a
  // rename never leaves its volume).
  bool IdentityOf(HANDLE file, Identity* file_id) const {
    ULONG_PTR status[2];
    DWORD index[2];
    if (query(file, status, index, sizeof index, kFileInternalInformation) != 0) return false;
    file_id->volume = id.volume;
    file_id->indexLow = index[0];
    file_id->indexHigh = index[1];
    return true;
  }

  // The file open as `file` (with delete access) renamed to `units` units of `relative`, a
  // path inside the extraction folder; a name taken is replaced only with `replace`.
  bool Rename(HANDLE file, const wchar_t* relative, DWORD units, bool replace) const {
    RenameRequest<T::kRenameUnits> request;
    request.replace = replace;
    request.root = top;
    request.bytes = units * sizeof(wchar_t);
    for (DWORD i = 0; i < units; ++i) request.name[i] = relative[i];
    ULONG_PTR status[2];
    return set(file, status, &request, 3 * sizeof(DWORD) + request.bytes,
               kFileRenameInformation) == 0;
  }

  // `extraction` names the extraction folder. Leftovers of earlier runs go first; a name taken
  // already (by anything) is passed over for the next one; `seed` only spreads the names of
  // runs side by side. kDone or kWriteFailed.
  Outcome Make(const typename T::Char* extraction, uintptr_t seed) {
    RemoveLeftovers<T>(path, name);
    HMODULE native = GetModuleHandleA("ntdll");
    query = reinterpret_cast<FileInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(native, "NtQueryInformationFile")));
    set = reinterpret_cast<FileInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(native, "NtSetInformationFile")));
    top = T::Open(extraction, FILE_LIST_DIRECTORY | FILE_TRAVERSE, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS);
    for (int attempt = 0; query && set && top != INVALID_HANDLE_VALUE && attempt < 16;
         ++attempt, ++seed) {
      inner = Append(name, T::StagingShape());
      typename T::Char* digit = name + 4;
      for (int shift = 28; shift >= 0; shift -= 4) *digit++ = 'a' + ((seed >> shift) & 15);
      if (!T::MakeFolder(path)) continue;
      // Until it is held, a later run's clean-up may take the empty folder: then the next name.
      folder = T::OpenUnshared(path, FILE_LIST_DIRECTORY, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
      BY_HANDLE_FILE_INFORMATION info;
      if (folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &info)) {
        id.Take(info);
        Append(inner, T::StagedFile());
        return kDone;
      }
      if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    }
    folder = INVALID_HANDLE_VALUE;
    return kWriteFailed;
  }

  // Lets both folders go and removes the staging folder (a staged file is removed by its
  // entry's Finish).
  void Remove() {
    if (top != INVALID_HANDLE_VALUE) CloseHandle(top);
    if (folder == INVALID_HANDLE_VALUE) return;
    CloseHandle(folder);
    *inner = 0;
    T::RemoveFolder(path);
  }
};

// One entry's file, in two calls around the writes: Create makes the staged file; Finish, when
// every byte was written, gives it its name (`relative`, `units` UTF-16 units inside the
// extraction folder; `name` the same path for the calls of T) and closes it. A name that is new
// costs one new name in its folder. A name that is taken is replaced (a link itself, not its
// target; this fails while a program holds the old file, such as the command of an earlier run
// reading it), unless what stands there is something this run made (the staging folder, or
// one of `made`, which tells by Has): one file is never written twice, under whatever alias,
// and that is damage. Otherwise the staged file goes; no name is ever opened, truncated or
// removed. (Closing reports no failure of the writes: on Windows and under Wine a file's
// close succeeds once its handle is valid.)
template <class T>
struct EntryFile {
  Staging<T>* staging;
  const typename T::Char* name;
  const wchar_t* relative;
  DWORD units;
  HANDLE handle;
  Identity id;  // the staged file's

  void Create() {
    handle = T::OpenUnshared(staging->path, GENERIC_WRITE | DELETE, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL);
  }

  // `result`: kDone when every byte was written (the caller writes nothing and passes
  // kWriteFailed when there is no handle).
  template <class Made>
  Outcome Finish(Outcome result, const Made& made) {
    if (handle == INVALID_HANDLE_VALUE) return result;
    if (result == kDone && !staging->IdentityOf(handle, &id)) result = kWriteFailed;
    if (result == kDone && !staging->Rename(handle, relative, units, false)) {
      BY_HANDLE_FILE_INFORMATION there;
      bool known = IdentityAt<T>(name, &there);
      result = known && (staging->id.Names(there) || made.Has(there)) ? kDamaged
               : staging->Rename(handle, relative, units, true)       ? kDone
                                                                      : kWriteFailed;
    }
    CloseHandle(handle);
    if (result != kDone) T::Delete(staging->path);
    return result;
  }
};

}  // namespace ostrel
