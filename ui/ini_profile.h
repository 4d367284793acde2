// The profile over a private-profile (INI) file:
//
//   ui::IniProfile profile("quorvane.ini");      // a bare name lives in the Windows folder
//   profile.WriteProfileString("Environment", "AppName", "demo");
//   profile.DeleteProfileKey("Recent File List", "File4");
#pragma once
#include <string>

#include "ui/profile.h"

namespace ui {

class IniProfile : public Profile {
 public:
  IniProfile() = default;
  explicit IniProfile(const std::string& fileName) : fileName_(fileName) {}

  void set_file_name(const std::string& fileName) { fileName_ = fileName; }

  std::string GetProfileString(const char* section, const char* key,
                               const char* defaultValue) override;
  bool WriteProfileString(const char* section, const char* key,
                          const std::string& value) override;
  // The key goes from its section; false when the file could not be written.
  bool DeleteProfileKey(const char* section, const char* key);

 private:
  std::string fileName_;
};

}  // namespace ui
