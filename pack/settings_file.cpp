/*
 * Turns the four settings into lines of bytes and back, with a line's position alone telling which
 * field it belongs to, so both loops must list the fields in the same order.
 */
#include "pack/settings_file.h"

#include "base/lines.h"

namespace qrv {

std::string EncodeSettings(const Settings& settings) {
  std::string bytes;
  for (const std::string* value : {&settings.appName, &settings.folder, &settings.archive, &settings.cmd}) {
    // Written unescaped: a line break inside a value would shift the values after it.
    bytes += *value;
    bytes += "\r\n";
  }
  return bytes;
}

SettingsFault DecodeSettings(const std::string& bytes, Settings* settings, unsigned* line) {
  LineReader reader(bytes.data(), bytes.size());
  *settings = Settings();
  *line = 0;
  SettingsFault fault = bytes.find_first_not_of("\r\n") == std::string::npos
                            ? SettingsFault::kNoValues
                            : SettingsFault::kNone;
  // A missing line reads as empty; whatever follows line four is not read at all.
  unsigned n = 0;
  for (std::string* value : {&settings->appName, &settings->folder, &settings->archive, &settings->cmd}) {
    reader.ReadLine(value);
    ++n;
    if (fault == SettingsFault::kNone && value->find('\0') != std::string::npos) {
      fault = SettingsFault::kNul;
      *line = n;
    }
  }
  return fault;
}

}  // namespace qrv
