/*
 * Keeps string values in one INI file through the Win32 private-profile calls.
 */
#include "ui/ini_profile.h"

#include <windows.h>

#include <vector>

namespace ui {

std::string IniProfile::GetProfileString(const char* section, const char* key,
                                         const char* defaultValue) {
  std::vector<char> buf(256);
  for (;;) {
    DWORD n = GetPrivateProfileStringA(section, key, defaultValue, buf.data(),
                                       static_cast<DWORD>(buf.size()), fileName_.c_str());
    // A cut-off value returns size - 1, so with 256 bytes a count below 254 proves the text whole;
    // otherwise the buffer doubles and the read repeats.
    if (n < buf.size() - 2) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

bool IniProfile::WriteProfileString(const char* section, const char* key,
                                    const std::string& value) {
  return WritePrivateProfileStringA(section, key, value.c_str(), fileName_.c_str()) != 0;
}

bool IniProfile::DeleteProfileKey(const char* section, const char* key) {
  // A null value removes the key, where "" would store an empty one.
  return WritePrivateProfileStringA(section, key, nullptr, fileName_.c_str()) != 0;
}

}  // namespace ui
