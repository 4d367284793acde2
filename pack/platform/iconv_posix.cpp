/*
 * Converts whole strings through one iconv descriptor, opened once and reused by each Convert
 * call, so two threads must not use the same converter at once.
 */
#include "pack/platform/iconv_posix.h"

#include <errno.h>

namespace qrv {

std::string IconvName(uint32_t codePage) {
  if (codePage == 65001) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

IconvConverter::IconvConverter(const std::string& to, const std::string& from)
    : cd_(iconv_open(to.c_str(), from.c_str())) {}

IconvConverter::~IconvConverter() {
  if (ok()) iconv_close(cd_);
}

// On failure *out may keep the part converted so far.
bool IconvConverter::Convert(const std::string& in, std::string* out) {
  out->clear();
  if (!ok()) return false;
  // A call that failed earlier may have left the descriptor in a shifted state.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[1024];
  // E2BIG only means the buffer is full: the loop goes on from where iconv moved src.
  while (srcLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
    out->append(buffer, size_t(dst - buffer));
    // EILSEQ: not representable; EINVAL: a character cut short at the end.
    if (r == size_t(-1) && errno != E2BIG) return false;
  }
  // A stateful encoding may need closing bytes to return to its initial state.
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  if (iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == size_t(-1)) return false;
  out->append(buffer, size_t(dst - buffer));
  return true;
}

}  // namespace qrv
