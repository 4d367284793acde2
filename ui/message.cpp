#include "ui/message.h"

#include <exception>
#include <new>

#include "ui/texts.h"

namespace ui {

int ShowMessage(HWND owner, const std::string& caption, const std::string& text, UINT type) {
  // MB_OK is zero, so a plain type of 0 gains the icon, while MB_YESNO stays as given.
  if ((type & MB_ICONMASK) == 0 && (type & MB_TYPEMASK) == MB_OK) type |= MB_ICONEXCLAMATION;
  return MessageBoxA(owner, text.c_str(), caption.c_str(), type);
}

HWND MessageOwnerOf(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  HWND root = GetAncestor(window, GA_ROOT);
  return GetLastActivePopup(root ? root : window);
}

std::string CaughtErrorText() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return UiTexts().outOfMemory;
  } catch (const std::exception& e) {
    std::string text = UiTexts().unexpectedError;
    if (e.what() && *e.what()) text += std::string("\n") + e.what();
    return text;
  } catch (...) {
    return UiTexts().unexpectedError;
  }
}

void ReportCaughtError(HWND window, const std::string& caption) noexcept {
  HWND owner = MessageOwnerOf(window);
  try {
    ShowMessage(owner, caption, CaughtErrorText(), MB_OK | MB_ICONSTOP);
  } catch (...) {
    // Not even the text could be made: the fixed one, without another allocation.
    MessageBoxA(owner, UiTexts().outOfMemory, caption.c_str(), MB_OK | MB_ICONSTOP);
  }
}

}  // namespace ui
