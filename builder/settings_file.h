// The settings file: four lines (application name, source folder, archive path, command
// line), each the value's bytes followed by CR LF, nothing after the last.
//
// Reading: a line ends at CR LF, at a lone LF or at the end of the file; a missing line is
// empty; lines have no length limit; whatever follows line four is ignored.
#pragma once
#include <stddef.h>

#include <string>

namespace qrv {

struct Settings {
  std::string appName;
  std::string folder;
  std::string archive;
  std::string cmd;
};

std::string EncodeSettings(const Settings& settings);
Settings DecodeSettings(const std::string& bytes);

// One line at a time, by the reading rules above; the framework's line archive uses it too.
class LineReader {
 public:
  LineReader(const char* data, size_t size) : data_(data), size_(size) {}
  // False when no line is left (the value is then cleared).
  bool ReadLine(std::string* line);

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace qrv
