// Lines of a text file: a line ends at CR LF, at a lone LF or at the end of the bytes, and the
// line end is not part of it; a CR not followed by LF stays in the line; lines have no length
// limit. The settings-file codec and the window program's line archive read by this one rule.
#pragma once
#include <stddef.h>

#include <string>

namespace qrv {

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
