#include "base/lines.h"

namespace qrv {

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
