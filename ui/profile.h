// The application's profile: named strings grouped in sections.
//
//   std::string v = profile.GetProfileString("Environment", "AppName", "");
//   profile.WriteProfileString("Environment", "AppName", v);
//
// An absent section or key reads as the default. IniProfile implements it over a
// private-profile (INI) file; tests use a map.
#pragma once
#include <string>

#ifdef _WIN32
// windows.h renames GetProfileString and WriteProfileString (to ...A): every file sees the
// same names only when it is always included before the class.
#include <windows.h>
#endif

namespace ui {

class Profile {
 public:
  virtual ~Profile() = default;
  virtual std::string GetProfileString(const char* section, const char* key,
                                       const char* defaultValue) = 0;
  // False when the store could not be written.
  virtual bool WriteProfileString(const char* section, const char* key,
                                  const std::string& value) = 0;
};

}  // namespace ui
