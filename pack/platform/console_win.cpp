// The program's standard streams on Windows. The program's text is in the system code page; a
// console shows UTF-16, so it gets the text through WriteConsoleW whatever its code page. What
// is redirected to a file or a pipe from a console goes in the console's code page
// (GetConsoleOutputCP), the one `type` and `more` there read it back in. A program that has no
// console at all (its streams pipes from the start) writes its text as it is.
#include <windows.h>
#include <stdio.h>

#include <string>

#include "pack/platform/code_page_win.h"
#include "pack/platform/program.h"

namespace qrv {
namespace {

bool stdoutFailed = false;

// UTF-16 units WriteConsoleW takes at once (old consoles refuse a call of more than 64 KiB).
constexpr size_t kConsolePiece = 8192;

// The text in the console's code page: as it is where that is the system code page or there
// is no console (0), else through UTF-16, what that page cannot hold as <U+XXXX>.
std::string InConsoleCodePage(const std::string& text) {
  const UINT console = GetConsoleOutputCP();
  std::wstring wide;
  if (console == 0 || console == GetACP() || !FromCodePage(CP_ACP, text, &wide)) return text;
  std::string bytes;
  return ToCodePage(console, wide, &bytes) ? bytes : ShownInCodePage(console, wide);
}

bool WriteToConsole(HANDLE console, const std::wstring& wide) {
  for (size_t at = 0; at < wide.size();) {
    size_t n = wide.size() - at < kConsolePiece ? wide.size() - at : kConsolePiece;
    // A surrogate pair stays in one piece.
    if (n > 1 && at + n < wide.size() && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] < 0xDC00) --n;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, DWORD(n), &written, nullptr) || written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}

// False when not all of the text went out.
bool Write(FILE* stream, DWORD which, const std::string& text) {
  const HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  std::wstring wide;
  if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) &&
      FromCodePage(CP_ACP, text, &wide)) {
    fflush(stream);  // what the C library holds goes first
    return WriteToConsole(h, wide);
  }
  const std::string bytes = InConsoleCodePage(text);
  return fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

}  // namespace

void WriteToStdout(const std::string& text) {
  if (!Write(stdout, STD_OUTPUT_HANDLE, text)) stdoutFailed = true;
}

void WriteToStderr(const std::string& text) {
  fflush(stdout);
  Write(stderr, STD_ERROR_HANDLE, text);
  fflush(stderr);
}

bool FlushStdout() { return fflush(stdout) == 0 && !stdoutFailed; }

}  // namespace qrv
