/*
 * Offers a file to another process's window with a blocking WM_COPYDATA and reports whether that
 * window explicitly accepted it.
 */
#include "ui/hand_over.h"

#include "ui/path.h"

namespace ui {

namespace {
constexpr UINT kHandOverTimeoutMs = 10000;
}

bool HandOverToRunningInstance(const std::string& frameClass, const std::string& path) {
  HWND other = FindWindowA(frameClass.c_str(), nullptr);
  if (!other) return false;
  // Made absolute before sending, since the receiver may have another working directory.
  std::string full = FullPath(path);
  COPYDATASTRUCT data = {};
  data.dwData = UI_COPYDATA_OPEN_FILE;
  // The count includes the NUL: "C:\a.qrv" has 8 characters and sends 9 bytes.
  data.cbData = static_cast<DWORD>(full.size() + 1);
  data.lpData = const_cast<char*>(full.c_str());
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                           SMTO_ABORTIFHUNG, kHandOverTimeoutMs, &result) ||
      result != static_cast<DWORD_PTR>(UI_COPYDATA_TAKEN)) {
    return false;  // not taken (still starting, closing, or no such program at all): open it here
  }
  SetForegroundWindow(other);
  return true;
}

}  // namespace ui
