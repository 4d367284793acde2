// The application's profile: named strings grouped in sections.
//
//   std::string v = profile.GetProfileString("Environment", "AppName", "");
//   profile.WriteProfileString("Environment", "AppName", v);
//
// An absent section or key reads as the default. The application object implements it over
// the private-profile (INI) file named after the executable; tests use a map.
#pragma once
#include <string>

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
