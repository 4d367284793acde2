// Text conversion on POSIX hosts between UTF-8 and an archive's code page, through iconv.
// The build and the command line share it.
#pragma once
#include <iconv.h>
#include <stdint.h>

#include <string>

namespace qrv {

// iconv's name of a Windows code page: 932 -> "CP932", 65001 -> "UTF-8".
std::string IconvName(uint32_t codePage);

// One direction of a conversion; fails on any byte sequence the target cannot hold.
class IconvConverter {
 public:
  IconvConverter(const std::string& to, const std::string& from);
  ~IconvConverter();
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  bool Convert(const std::string& in, std::string* out);

 private:
  iconv_t cd_;
};

}  // namespace qrv
