// Starting the stored command without binary planting: the program at the head of the command
// is looked up in the extraction folder, then in the system folders and the search path, but
// never in the folder the archive was started from, and it is started by its full path.
#include "extractor.h"

#include <stdlib.h>

namespace ostrel {

namespace {

// Command texts are at most 127 bytes; a found program's path less than MAX_PATH.
constexpr DWORD kProgramSize = 128;
constexpr DWORD kCommandBufferSize = MAX_PATH + kPathBufferSize + 8;
constexpr DWORD kLongestVariable = 32768;  // an environment variable's value and its NUL

// Appends a system folder and a ';'. A folder that does not fit is left out.
char* AppendFolder(char* end, UINT (WINAPI* get)(LPSTR, UINT)) {
  UINT n = get(end, MAX_PATH);
  if (n >= MAX_PATH) n = 0;
  end[n] = ';';
  return end + n + 1;
}

// The full path of `program`, searched in the extraction folder, the system folders and the
// search path, in this order. A program found in the archive's own folder (through the search
// path) is refused: a file planted beside a downloaded archive never runs.
bool FindProgram(const char* program, const char* folder, const char* archiveFolder,
                 char full[MAX_PATH]) {
  char* list = static_cast<char*>(
      malloc(kPathBufferSize + 2 * (MAX_PATH + 1) + 1 + kLongestVariable));
  if (!list) return false;
  char* end = AppendText(list, folder);
  *end++ = ';';
  end = AppendFolder(AppendFolder(end, GetSystemDirectoryA), GetWindowsDirectoryA);
  // No PATH (or an empty one): the list ends after the Windows folder.
  DWORD n = GetEnvironmentVariableA("PATH", end, kLongestVariable);
  if (n == 0 || n >= kLongestVariable) *end = '\0';
  char* name;
  DWORD found = SearchPathA(list, program, ".exe", MAX_PATH, full, &name);
  free(list);
  if (found == 0 || found >= MAX_PATH) return false;
  name[-1] = '\0';
  bool planted = lstrcmpiA(full, archiveFolder) == 0;
  name[-1] = '\\';
  return !planted;
}

}  // namespace

void StartCommand(const char* command, const char* folder, const char* archiveFolder,
                  bool browse) {
  // The command line starts with the program's full path in quotes: nothing is searched.
  char full[MAX_PATH];
  char commandLine[kCommandBufferSize];
  // "<full>\explorer.exe" "<folder>" or "<full>"<arguments>
  const char* middle = "\\explorer.exe\" \"";
  const char* rest = folder;
  const char* close = "\"";
  if (browse) {
    // The file browser of the Windows folder; the folder's name always holds a space ("by ").
    UINT n = GetWindowsDirectoryA(full, MAX_PATH - 13);
    if (n == 0 || n >= MAX_PATH - 13) return;
  } else {
    // The program at the head of the command, quoted or up to the first blank.
    const char* p = command;
    while (*p == ' ' || *p == '\t') ++p;
    char program[kProgramSize];
    uint32_t length = 0;
    bool quoted = *p == '"';
    for (p += quoted; *p && (quoted ? *p != '"' : *p != ' ' && *p != '\t'); ++p) {
      program[length++] = *p;
    }
    if (quoted && *p) ++p;
    program[length] = '\0';
    if (length == 0) return;  // an empty command starts nothing
    if (!FindProgram(program, folder, archiveFolder, full)) return;
    middle = "\"";
    rest = p;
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
  CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                 &process);
}

}  // namespace ostrel
