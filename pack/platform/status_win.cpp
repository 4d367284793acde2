#include "pack/platform/status.h"

#include <windows.h>

namespace qrv {

Status Status::LastSystemError() { return System(GetLastError()); }

std::string SystemErrorText(unsigned long code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string reason = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  // The system's texts end with a line end, and the English ones with a full stop.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) {
    char number[32];
    wsprintfA(number, "system error %lu", code);
    reason = number;
  }
  return reason;
}

}  // namespace qrv
