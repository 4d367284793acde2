#include "pack/settings_file.h"

#include "pack/platform/lines.h"

namespace qrv {

std::string EncodeSettings(const Settings& settings) {
  std::string bytes;
  for (const std::string* value : {&settings.appName, &settings.folder, &settings.archive, &settings.cmd}) {
    bytes += *value;
    bytes += "\r\n";
  }
  return bytes;
}

Settings DecodeSettings(const std::string& bytes) {
  LineReader reader(bytes.data(), bytes.size());
  Settings s;
  // A missing line reads as empty; whatever follows line four is not read at all.
  for (std::string* value : {&s.appName, &s.folder, &s.archive, &s.cmd}) reader.ReadLine(value);
  return s;
}

}  // namespace qrv
