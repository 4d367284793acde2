// Starting the stored command without binary planting. The program at the head of the command
// is found the way the system's own start finds it, but a bare name is looked up in the
// extraction folder, then in the system folders and the search path, never in the folder the
// archive was started from; a relative path stays inside the extraction folder; an absolute
// path is the author's own choice and starts as written; and the found program is started by
// its full path.
#include "extractor/extractor.h"

#include <stdlib.h>

namespace ostrel {

namespace {

// The command's head (at most 127 bytes), ".exe" and the NUL.
constexpr DWORD kProgramSize = 136;
constexpr DWORD kCommandBufferSize = MAX_PATH + kPathBufferSize + 8;
constexpr DWORD kLongestVariable = 32768;  // an environment variable's value and its NUL

enum Lookup { kMissing, kFound, kRefused };

// Where the program may come from: the extraction folder's path, and the identity of the
// archive's own folder.
struct Search {
  const char* folder;
  BY_HANDLE_FILE_INFORMATION archiveFolder;
  UINT codePage;
};

// What `path` names, a file or a folder. One folder has one volume serial number and file index
// under every spelling of its path (another drive letter, a symbolic link, an 8.3 name).
bool Identify(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = OpenFile(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return known;
}

// Whether the full path `full` names a program that may run: a file, not a folder, and unless
// `anyFolder` one whose folder is not the archive's own. A folder that cannot be identified
// counts as the archive's.
Lookup Check(char* full, const Search& search, bool anyFolder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Identify(full, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return kMissing;
  }
  if (anyFolder) return kFound;
  char* name = const_cast<char*>(AfterLastSeparator(full, search.codePage));
  char first = *name;
  *name = '\0';  // the folder with its final separator ("C:\" stays the root)
  bool own = !Identify(full, &info) ||
             (info.dwVolumeSerialNumber == search.archiveFolder.dwVolumeSerialNumber &&
              info.nFileIndexHigh == search.archiveFolder.nFileIndexHigh &&
              info.nFileIndexLow == search.archiveFolder.nFileIndexLow);
  *name = first;
  return own ? kRefused : kFound;
}

// A bare name, searched folder by folder: the extraction folder, the system folders, the search
// path. A folder that is the archive's own is passed over.
Lookup FindBare(const char* program, const Search& search, char full[kPathBufferSize]) {
  char* list = static_cast<char*>(
      malloc(kPathBufferSize + 2 * (MAX_PATH + 1) + 1 + kLongestVariable));
  if (!list) return kMissing;
  char* end = AppendText(list, search.folder);
  *end++ = ';';
  UINT n = GetSystemDirectoryA(end, MAX_PATH);
  if (n < MAX_PATH) end += n;  // a folder that does not fit is left out
  *end++ = ';';
  n = GetWindowsDirectoryA(end, MAX_PATH);
  if (n < MAX_PATH) end += n;
  *end++ = ';';
  // No PATH (or an empty one): the list ends after the Windows folder.
  DWORD length = GetEnvironmentVariableA("PATH", end, kLongestVariable);
  if (length == 0 || length >= kLongestVariable) *end = '\0';
  Lookup result = kMissing;
  for (char* folder = list; result != kFound && *folder;) {
    char* next = folder;
    while (*next && *next != ';') ++next;
    char separator = *next;
    *next = '\0';
    DWORD found =
        *folder ? SearchPathA(folder, program, nullptr, kPathBufferSize, full, nullptr) : 0;
    if (found != 0 && found < kPathBufferSize && Check(full, search, false) == kFound) {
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
Lookup Resolve(const char* program, const Search& search, char full[kPathBufferSize]) {
  const char* name = AfterLastSeparator(program, search.codePage);
  bool path = name != program;
  for (const char* p = program; *p; ++p) path |= *p == ':';  // no trail byte is a ':'
  if (!path) return FindBare(program, search, full);

  DWORD n = GetFullPathNameA(program, kPathBufferSize, full, nullptr);
  if (n == 0 || n >= kPathBufferSize) return kMissing;
  bool absolute = program[0] == '\\' || program[0] == '/' ||
                  (program[1] == ':' && (program[2] == '\\' || program[2] == '/'));
  if (absolute) return Check(full, search, true);
  // The working directory is the extraction folder: the full path begins with its path unless
  // ".." climbed out of it (or a drive-relative path named another drive).
  DWORD folderLength = 0;
  while (search.folder[folderLength]) ++folderLength;
  if (n <= folderLength + 1 || full[folderLength] != '\\') return kRefused;
  full[folderLength] = '\0';
  bool inside = lstrcmpiA(full, search.folder) == 0;
  full[folderLength] = '\\';
  if (!inside) return kRefused;
  return Check(full, search, false);
}

}  // namespace

Outcome StartCommand(const char* command, const char* folder, const char* archiveFolder,
                     bool browse) {
  // The command line starts with the program's full path in quotes: nothing is searched.
  char full[kPathBufferSize];
  char commandLine[kCommandBufferSize];
  // "<full>\explorer.exe" "<folder>" or "<full>"<arguments>
  const char* middle = "\\explorer.exe\" \"";
  const char* rest = folder;
  const char* close = "\"";
  if (browse) {
    // The file browser of the Windows folder; the folder's name always holds a space ("by ").
    UINT n = GetWindowsDirectoryA(full, MAX_PATH - 13);
    if (n == 0 || n >= MAX_PATH - 13) return kNotStarted;
  } else {
    const char* p = command;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return kDone;  // an empty command starts nothing
    Search search;
    search.folder = folder;
    search.codePage = GetACP();
    if (!Identify(archiveFolder, &search.archiveFolder)) return kNotStarted;
    // A quoted head is the program as it stands. An unquoted one is tried up to each blank
    // from the left, then as the whole line: the first candidate that exists decides.
    bool quoted = *p == '"';
    const char* start = p + quoted;
    const char* end = start;
    for (;;) {
      while (*end && (quoted ? *end != '"' : *end != ' ' && *end != '\t')) ++end;
      char program[kProgramSize];
      uint32_t length = 0;
      for (const char* c = start; c != end; ++c) program[length++] = *c;
      program[length] = '\0';
      if (length == 0) return kNotStarted;
      const char* name = AfterLastSeparator(program, search.codePage);
      bool extension = false;
      for (const char* c = name; *c; ++c) extension |= *c == '.';
      if (!extension) AppendText(program + length, ".exe");
      Lookup found = Resolve(program, search, full);
      if (found == kRefused) return kNotStarted;
      if (found == kFound) break;
      if (quoted || !*end) return kNotStarted;
      ++end;
    }
    middle = "\"";
    rest = end + (quoted && *end);
    close = "";
  }
  commandLine[0] = '"';
  AppendText(AppendText(AppendText(AppendText(commandLine + 1, full), middle), rest), close);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  // Not waited for; the handles close with this process, which ends right after.
  PROCESS_INFORMATION process;
  return CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)
             ? kDone
             : kNotStarted;
}

}  // namespace ostrel
