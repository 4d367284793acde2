/*
 * Gets paths from the system into buffers sized to fit, and splits names by whole characters,
 * since a double-byte character's second byte can equal a backslash.
 */
#include "ui/path.h"

#include <windows.h>

#include <vector>

namespace ui {

std::string FullPath(const std::string& path) {
  DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  // The sizing call counts the NUL, the second does not: "C:\w\a" gives n = 7, then m = 6. A
  // larger m means the buffer was too small.
  std::vector<char> buf(n + 1);
  DWORD m = GetFullPathNameA(path.c_str(), n + 1, buf.data(), nullptr);
  if (m == 0 || m > n) return path;
  return std::string(buf.data(), m);
}

std::string FileTitleOf(const std::string& path) {
  const char* start = path.c_str();
  for (const char* p = start; *p; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  }
  return std::string(start);
}

std::string ModulePath() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    // A full buffer may hold a cut-off path, so it doubles and asks again.
    if (n < buf.size() - 1) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::string ModuleBaseName() {
  std::string name = FileTitleOf(ModulePath());
  size_t dot = std::string::npos;
  for (const char* p = name.c_str(); *p; p = CharNextA(p)) {
    // The last dot wins: "a.b.exe" gives "a.b".
    if (*p == '.') dot = static_cast<size_t>(p - name.c_str());
  }
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace ui
