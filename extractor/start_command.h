// Starting the stored command (for both extractors, over their calls in text_calls.h) without binary planting. The program at the head of the command
// is found the way the system's own start finds it, but a bare name is looked up in the
// extraction folder, then in the system folders and the search path, never in the folder the
// archive was started from; a relative path stays inside the extraction folder; an absolute
// path is the author's own choice and starts as written; and the found program is started by
// its full path.
#pragma once
#include <stdlib.h>

#include "extractor/text_calls.h"

namespace ostrel {

namespace start {


constexpr DWORD kLongestVariable = 32768;  // an environment variable's value and its NUL

enum Lookup { kMissing, kFound, kRefused };

// Where the program may come from: the extraction folder's path, and the identity of the
// archive's own folder.
template <class T>
struct Search {
  const typename T::Char* folder;
  BY_HANDLE_FILE_INFORMATION archiveFolder;
  UINT codePage;
};

// What `path` names, a file or a folder. One folder has one volume serial number and file index
// under every spelling of its path (another drive letter, a symbolic link, an 8.3 name).
template <class T>
bool Identify(const typename T::Char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = T::Open(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return known;
}

// Whether the full path `full` names a program that may run: a file, not a folder, and unless
// `anyFolder` one whose folder is not the archive's own. A folder that cannot be identified
// counts as the archive's.
template <class T>
Lookup Check(typename T::Char* full, const Search<T>& search, bool anyFolder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Identify<T>(full, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return kMissing;
  }
  if (anyFolder) return kFound;
  typename T::Char* name = const_cast<typename T::Char*>(T::AfterSeparator(full, search.codePage));
  typename T::Char first = *name;
  *name = 0;  // the folder with its final separator ("C:\" stays the root)
  bool own = !Identify<T>(full, &info) ||
             (info.dwVolumeSerialNumber == search.archiveFolder.dwVolumeSerialNumber &&
              info.nFileIndexHigh == search.archiveFolder.nFileIndexHigh &&
              info.nFileIndexLow == search.archiveFolder.nFileIndexLow);
  *name = first;
  return own ? kRefused : kFound;
}

// A bare name, searched folder by folder: the extraction folder, the system folders, the search
// path. A folder that is the archive's own is passed over.
template <class T>
Lookup FindBare(const typename T::Char* program, const Search<T>& search,
                typename T::Char full[kPathBufferSize]) {
  typedef typename T::Char C;
  C* list = static_cast<C*>(
      malloc(sizeof(C) * (kPathBufferSize + 2 * (MAX_PATH + 1) + 1 + kLongestVariable)));
  if (!list) return kMissing;
  C* end = Append(list, search.folder);
  *end++ = ';';
  UINT n = T::SystemFolder(end, MAX_PATH);
  if (n < MAX_PATH) end += n;  // a folder that does not fit is left out
  *end++ = ';';
  n = T::WindowsFolder(end, MAX_PATH);
  if (n < MAX_PATH) end += n;
  *end++ = ';';
  // No PATH (or an empty one): the list ends after the Windows folder.
  DWORD length = T::Variable(T::Path(), end, kLongestVariable);
  if (length == 0 || length >= kLongestVariable) *end = 0;
  Lookup result = kMissing;
  for (C* folder = list; result != kFound && *folder;) {
    C* next = folder;
    while (*next && *next != ';') ++next;
    C separator = *next;
    *next = 0;
    DWORD found = *folder ? T::Find(folder, program, kPathBufferSize, full) : 0;
    if (found != 0 && found < kPathBufferSize && Check<T>(full, search, false) == kFound) {
      result = kFound;
    }
    folder = next + (separator != '\0');
  }
  free(list);
  return result;
}

// Where `program` (a candidate for the command's head, ".exe" added) leads. An absolute path is
// taken as it stands, in whatever folder; a relative one is resolved against the extraction
// folder only and must stay inside it.
template <class T>
Lookup Resolve(const typename T::Char* program, const Search<T>& search,
               typename T::Char full[kPathBufferSize]) {
  const typename T::Char* name = T::AfterSeparator(program, search.codePage);
  bool path = name != program;
  for (const typename T::Char* p = program; *p; ++p) path |= *p == ':';  // no trail byte is a ':'
  if (!path) return FindBare<T>(program, search, full);

  DWORD n = T::FullPath(program, kPathBufferSize, full);
  if (n == 0 || n >= kPathBufferSize) return kMissing;
  bool absolute = program[0] == '\\' || program[0] == '/' ||
                  (program[1] == ':' && (program[2] == '\\' || program[2] == '/'));
  if (absolute) return Check<T>(full, search, true);
  // The working directory is the extraction folder: the full path begins with its path unless
  // ".." climbed out of it (or a drive-relative path named another drive).
  DWORD folderLength = 0;
  while (search.folder[folderLength]) ++folderLength;
  if (n <= folderLength + 1 || full[folderLength] != '\\') return kRefused;
  full[folderLength] = 0;
  bool inside = T::SameFolder(full, search.folder);
  full[folderLength] = '\\';
  if (!inside) return kRefused;
  return Check<T>(full, search, false);
}

}  // namespace start

// StartCommand over the calls of T (extractor.h tells the rules). `arguments` (or null) are
// added behind the command's own, after a blank; `started` (or null) receives the started
// process's handle, which the caller then closes.
template <class T>
Outcome StartCommandOf(const typename T::Char* command, const typename T::Char* folder,
                       const typename T::Char* archiveFolder, bool browse,
                       const typename T::Char* arguments, HANDLE* started) {
  using namespace start;
  typedef typename T::Char C;
  // The command line starts with the program's full path in quotes: nothing is searched.
  C full[kPathBufferSize];
  C commandLine[T::kCommandSize];
  // "<full>\explorer.exe" "<folder>" or "<full>"<arguments>
  const C* middle = T::Explorer();
  const C* rest = folder;
  const C* close = T::Quote();
  if (browse) {
    // The file browser of the Windows folder; the folder's name always holds a space ("by ").
    UINT n = T::WindowsFolder(full, MAX_PATH - 13);
    if (n == 0 || n >= MAX_PATH - 13) return kNotStarted;
  } else {
    const C* p = command;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return kDone;  // an empty command starts nothing
    Search<T> search;
    search.folder = folder;
    search.codePage = GetACP();
    if (!Identify<T>(archiveFolder, &search.archiveFolder)) return kNotStarted;
    // A quoted head is the program as it stands. An unquoted one is tried up to each blank
    // from the left, then as the whole line: the first candidate that exists decides.
    bool quoted = *p == '"';
    const C* start = p + quoted;
    const C* end = start;
    for (;;) {
      while (*end && (quoted ? *end != '"' : *end != ' ' && *end != '\t')) ++end;
      C program[T::kProgramSize];
      uint32_t length = 0;
      for (const C* c = start; c != end; ++c) program[length++] = *c;
      program[length] = 0;
      if (length == 0) return kNotStarted;
      const C* name = T::AfterSeparator(program, search.codePage);
      bool extension = false;
      for (const C* c = name; *c; ++c) extension |= *c == '.';
      if (!extension) Append(program + length, T::Exe());
      Lookup found = Resolve<T>(program, search, full);
      if (found == kRefused) return kNotStarted;
      if (found == kFound) break;
      if (quoted || !*end) return kNotStarted;
      ++end;
    }
    middle = T::Quote();
    rest = end + (quoted && *end);
    close = T::Nothing();
  }
  commandLine[0] = '"';
  C* end = Append(Append(Append(Append(commandLine + 1, full), middle), rest), close);
  if (!browse && arguments && *arguments) Append(Append(end, T::Blank()), arguments);

  typename T::StartupInfo startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  // Unless the caller takes the process, not waited for: the handles close with this process,
  // which ends right after.
  PROCESS_INFORMATION process;
  if (!T::Start(commandLine, &startup, &process)) return kNotStarted;
  if (started) {
    CloseHandle(process.hThread);
    *started = process.hProcess;
  }
  return kDone;
}

}  // namespace ostrel
