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

  static HANDLE Open(const char* name, DWORD access, DWORD disposition, DWORD flags) {
    return OpenFile(name, access, disposition, flags);
  }
  static BOOL Move(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
  }
  static void Delete(const char* name) { DeleteFileA(name); }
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
  static const char* FreshStem() { return "~qrv"; }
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

  static HANDLE Open(const wchar_t* name, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, flags, nullptr);
  }
  static BOOL Move(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);
  }
  static void Delete(const wchar_t* name) { DeleteFileW(name); }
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
  static const wchar_t* FreshStem() { return L"~qrv"; }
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

// "~qrv" and 8 letters a to p (the digits of a number in base 16): a fresh file's name, never
// longer than kFreshNameLength.
constexpr DWORD kFreshNameSize = kFreshNameLength + 1;

// A new file under a fresh name: the name is written at `name`, inside `path` (where the
// caller has put the folder in front of it, or nothing). A name taken already (by anything, a
// dangling link too) is passed over for the next one; `seed` only spreads the names of runs
// side by side.
template <class T>
HANDLE CreateFresh(typename T::Char* path, typename T::Char* name, uintptr_t seed) {
  for (int attempt = 0; attempt < 16; ++attempt, ++seed) {
    typename T::Char* digit = Append(name, T::FreshStem());
    for (int shift = 28; shift >= 0; shift -= 4) *digit++ = 'a' + ((seed >> shift) & 15);
    *digit = 0;
    HANDLE file = T::Open(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file != INVALID_HANDLE_VALUE) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// The safe writing of an entry, in two calls around the writes. The common case, a name new in
// the folder, costs one create. An existing name is left as it is until the fresh file beside
// it is complete: a program of an earlier run that still reads the old file reads it whole,
// and the move fails while such a program holds it. `fresh` holds the folder part of `name`
// (freshName points behind it) and room for a fresh name.
template <class T>
struct EntryFile {
  const typename T::Char* name;
  typename T::Char* fresh;
  const typename T::Char* created;  // the file this run made: name or fresh
  HANDLE handle;

  void Create(typename T::Char* freshName, uintptr_t seed) {
    created = name;
    handle = T::Open(name, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        handle = CreateFresh<T>(fresh, freshName, seed);
        created = fresh;
      }
    }
  }

  // Closes the file (the caller wrote nothing and passes kWriteFailed when there is none); when all went well the fresh file takes the name's place (the move
  // replaces a link itself, not its target); otherwise only the file this run created goes.
  Outcome Finish(Outcome result) {
    if (handle == INVALID_HANDLE_VALUE) return result;
    if (!CloseHandle(handle) && result == kDone) result = kWriteFailed;
    if (result == kDone && created == fresh && !T::Move(fresh, name)) result = kWriteFailed;
    if (result != kDone) T::Delete(created);
    return result;
  }
};

}  // namespace ostrel
