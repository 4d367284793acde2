#include "settings_file.h"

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

bool LineReader::ReadLine(std::string* line) {
  line->clear();
  if (pos_ >= size_) return false;
  size_t end = pos_;
  while (end < size_ && data_[end] != '\n') ++end;
  // CR LF and a lone LF end a line; so does the end of the file. A CR not followed by LF
  // stays part of the value.
  size_t valueEnd = end;
  if (end < size_ && valueEnd > pos_ && data_[valueEnd - 1] == '\r') --valueEnd;
  line->assign(data_ + pos_, valueEnd - pos_);
  pos_ = end < size_ ? end + 1 : size_;
  return true;
}

}  // namespace qrv
