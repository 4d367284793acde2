#include "ui/strings.h"

namespace ui {

namespace {

bool japanese = true;

// Resource `name` of `type` in the program's language, else in any.
const void* ResourceData(LPCSTR type, LPCSTR name, DWORD* size) {
  HMODULE module = GetModuleHandleA(nullptr);
  const WORD language = japanese ? MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)
                                 : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  HRSRC found = FindResourceExA(module, type, name, language);
  if (!found) found = FindResourceA(module, name, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  *size = data ? SizeofResource(module, found) : 0;
  return data;
}

}  // namespace

void ChooseLanguage(bool readsJapanese) { japanese = readsJapanese; }
bool SpeaksJapanese() { return japanese; }

std::string LoadResString(UINT id) {
  // A block of sixteen strings, each its length in UTF-16 units and then its units.
  DWORD size = 0;
  const WCHAR* at = static_cast<const WCHAR*>(
      ResourceData(RT_STRING, MAKEINTRESOURCEA(id / 16 + 1), &size));
  const WCHAR* end = at + size / sizeof(WCHAR);
  for (UINT i = 0; at && at < end; ++i) {
    const UINT length = *at++;
    if (length > UINT(end - at)) break;
    if (i == id % 16) {
      if (length == 0) break;
      const int n = WideCharToMultiByte(CP_ACP, 0, at, int(length), nullptr, 0, nullptr, nullptr);
      std::string text(n > 0 ? size_t(n) : 0, '\0');
      if (n > 0) WideCharToMultiByte(CP_ACP, 0, at, int(length), &text[0], n, nullptr, nullptr);
      return text;
    }
    at += length;
  }
  return std::string();
}

HMENU LoadResMenu(UINT id) {
  DWORD size = 0;
  const void* data = ResourceData(RT_MENU, MAKEINTRESOURCEA(id), &size);
  return data ? LoadMenuIndirectA(data) : nullptr;
}

const DLGTEMPLATE* ResDialogTemplate(UINT id) {
  DWORD size = 0;
  return static_cast<const DLGTEMPLATE*>(
      ResourceData(RT_DIALOG, MAKEINTRESOURCEA(id), &size));
}

}  // namespace ui
