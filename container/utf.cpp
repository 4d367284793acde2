// No C or C++ library calls: the format-2 extractor compiles this file into itself.
#include "container/utf.h"

namespace qrv {

uint32_t NextCodePoint(const uint8_t* s, uint32_t n, uint32_t* i) {
  const uint8_t b = s[*i];
  uint32_t length, c, lowest;
  if (b < 0x80) {
    ++*i;
    return b == 0 ? kBadCodePoint : b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2, c = b & 0x1F, lowest = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, c = b & 0x0F, lowest = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, c = b & 0x07, lowest = 0x10000;
  } else {
    return kBadCodePoint;  // a continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (length > n - *i) return kBadCodePoint;
  for (uint32_t k = 1; k < length; ++k) {
    const uint8_t t = s[*i + k];
    if ((t & 0xC0) != 0x80) return kBadCodePoint;
    c = c << 6 | (t & 0x3F);
  }
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kBadCodePoint;
  *i += length;
  return c;
}

bool IsStrictUtf8(const uint8_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    if (NextCodePoint(s, n, &i) == kBadCodePoint) return false;
  }
  return true;
}

uint32_t Utf16Units(uint32_t c, uint16_t u[2]) {
  if (c < 0x10000) {
    u[0] = uint16_t(c);
    return 1;
  }
  c -= 0x10000;
  u[0] = uint16_t(0xD800 | (c >> 10));
  u[1] = uint16_t(0xDC00 | (c & 0x3FF));
  return 2;
}

uint16_t FoldUnit(uint16_t unit) {
  for (uint32_t r = 0; r < kFoldRunCount; ++r) {
    const FoldRun& run = kFoldRuns[r];
    if (unit < run.first) break;  // the runs are in ascending order of their first unit
    const uint32_t step = run.countAndStep & 0x8000 ? 2 : 1;
    const uint32_t offset = uint32_t(unit - run.first);
    if (offset % step == 0 && offset / step < (run.countAndStep & 0x7FFFu)) {
      return uint16_t(unit + run.delta);
    }
  }
  return unit;
}

}  // namespace qrv
