/*
 * Writes the registry values that tie an extension to a type id and the type id to this
 * executable.
 */
#include "ui/registration.h"

#include <windows.h>

#include "ui/handle.h"
#include "ui/path.h"

namespace ui {

namespace {

bool SetRegValue(HKEY root, const std::string& subKey, const char* name,
                 const std::string& value) {
  ScopedRegKey key;
  // Creates missing levels of the path too, so "\\shell\\open\\command" needs no calls for the
  // keys between.
  if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // REG_SZ data includes its NUL: "abc" is stored as 4 bytes. A null name sets the key's default
  // value.
  return RegSetValueExA(key.get(), name, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

void RegisterShellFileType(const std::string& ext, const std::string& typeId,
                           const std::string& typeName) {
  if (typeId.empty()) return;
  std::string command = "\"" + ModulePath() + "\" \"%1\"";
  SetRegValue(HKEY_CLASSES_ROOT, typeId, nullptr, typeName);
  SetRegValue(HKEY_CLASSES_ROOT, typeId + "\\shell\\open\\command", nullptr, command);
  if (!ext.empty() && ext[0] == '.') SetRegValue(HKEY_CLASSES_ROOT, ext, nullptr, typeId);
}

}  // namespace ui
