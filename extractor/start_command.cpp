// Starting the stored command without binary planting: the program at the head of the command
// is looked up in the extraction folder, then in the system folders and the search path, but
// never in the folder the archive was started from, and it is started by its full path.
#include "extractor.h"

#include <stdlib.h>
#include <string.h>

namespace ostrel {

namespace {

// Command texts are at most 127 bytes; a found program's path at most MAX_PATH.
constexpr DWORD kProgramSize = 128;
constexpr DWORD kCommandBufferSize = MAX_PATH + 2 * kPathBufferSize + 8;

bool EndsWithSeparator(const char* text, uint32_t length) {
  const char* last = nullptr;
  for (const char* p = text; p < text + length;) {
    last = p;
    p += (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p + 1 < text + length) ? 2 : 1;
  }
  return last && (*last == '\\' || *last == '/');
}

// "system;windows;PATH", leaving out every PATH entry that names the archive's folder and
// the relative "." (the working directory, searched first anyway). malloc'ed, or null.
char* SearchList(const char* archiveFolder) {
  DWORD pathSize = GetEnvironmentVariableA("PATH", nullptr, 0);
  DWORD size = 2 * MAX_PATH + 4 + pathSize;
  char* list = static_cast<char*>(malloc(size));
  char* env = static_cast<char*>(malloc(pathSize + 1));
  UINT n = list ? GetSystemDirectoryA(list, MAX_PATH) : 0;
  UINT w = n > 0 && n < MAX_PATH ? GetWindowsDirectoryA(list + n + 1, MAX_PATH) : 0;
  if (!env || w == 0 || w >= MAX_PATH) {
    free(list);
    free(env);
    return nullptr;
  }
  list[n] = ';';
  n += 1 + w;
  DWORD got = pathSize ? GetEnvironmentVariableA("PATH", env, pathSize) : 0;
  if (got >= pathSize) got = 0;
  env[got] = '\0';
  for (const char* p = env; *p;) {
    const char* end = p;
    while (*end && *end != ';') ++end;
    // Copy the entry behind a ';', without quotes, then keep it only if it is not excluded.
    char* entry = list + n + 1;
    uint32_t length = 0;
    for (const char* q = p; q < end; ++q) {
      if (*q != '"') entry[length++] = *q;
    }
    uint32_t compared = length;
    if (EndsWithSeparator(entry, compared)) --compared;
    entry[compared] = '\0';
    bool excluded = compared == 0 || strcmp(entry, ".") == 0 ||
                    lstrcmpiA(entry, archiveFolder) == 0;
    if (!excluded) {
      list[n] = ';';
      n += 1 + compared;
    }
    p = *end ? end + 1 : end;
  }
  list[n] = '\0';
  free(env);
  return list;
}

// The full path of `program`: in `folder` first, else in the search list.
bool FindProgram(const char* program, const char* folder, const char* archiveFolder,
                 char* full) {
  DWORD n = SearchPathA(folder, program, ".exe", MAX_PATH, full, nullptr);
  if (n > 0 && n < MAX_PATH) return true;
  char* list = SearchList(archiveFolder);
  if (!list) return false;
  n = SearchPathA(list, program, ".exe", MAX_PATH, full, nullptr);
  free(list);
  return n > 0 && n < MAX_PATH;
}

void Start(const char* program, char* commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process;
  if (CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace

void StartCommand(const char* command, const char* folder, const char* archiveFolder,
                  bool browse) {
  char full[MAX_PATH];
  char commandLine[kCommandBufferSize];
  if (browse) {
    // The folder's name always holds a space ("by "): it is passed in double quotes.
    UINT n = GetWindowsDirectoryA(full, MAX_PATH);
    if (n == 0 || n + sizeof "\\explorer.exe" > MAX_PATH) return;
    strcpy(full + n, "\\explorer.exe");
    wsprintfA(commandLine, "\"%s\" \"%s\"", full, folder);
    Start(full, commandLine);
    return;
  }

  // The program at the head of the command, quoted or up to the first blank.
  const char* p = command;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return;
  char program[kProgramSize];
  uint32_t length = 0;
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p) program[length++] = *p;
    if (*p == '"') ++p;
  } else {
    for (; *p && *p != ' ' && *p != '\t'; ++p) program[length++] = *p;
  }
  program[length] = '\0';
  if (length == 0 || !FindProgram(program, folder, archiveFolder, full)) return;
  wsprintfA(commandLine, "\"%s\"%s", full, p);
  Start(full, commandLine);
}

}  // namespace ostrel
