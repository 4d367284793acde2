// The name check. No C or C++ library calls: the extractor compiles this file into itself.
#include "names.h"

namespace qrv {

bool IsLeadByte(uint32_t codePage, uint8_t byte) {
  switch (codePage) {
    case 932:  // Shift_JIS
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:  // GBK
    case 949:  // Unified Hangul Code
    case 950:  // Big5
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

namespace {

// Trail bytes of all four double-byte code pages lie in 0x40..0xFE (0x7F excepted). A lead
// byte followed by anything else is no character at all; such a name is refused rather than
// guessing how the system would split it.
bool IsTrailByte(uint8_t byte) { return byte >= 0x40 && byte != 0x7F && byte != 0xFF; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Whether `stem` (n bytes) equals `word` (upper case, NUL-terminated), ignoring case.
bool StemIs(const char* stem, uint32_t n, const char* word) {
  uint32_t i = 0;
  for (; i < n; ++i) {
    if (word[i] == '\0' || Upper(stem[i]) != word[i]) return false;
  }
  return word[i] == '\0';
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$: Windows opens the device for
// these whatever follows the first dot, and ignores spaces before that dot.
bool IsDeviceName(const char* name, uint32_t length) {
  uint32_t n = 0;
  while (n < length && name[n] != '.') ++n;
  while (n > 0 && name[n - 1] == ' ') --n;
  // One text of NUL-terminated words, ended by an empty one: no table of pointers.
  static const char kDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
  for (const char* device = kDevices; *device != '\0';) {
    if (StemIs(name, n, device)) return true;
    while (*device++ != '\0') {}
  }
  if (n == 4 && name[3] >= '1' && name[3] <= '9') {
    return StemIs(name, 3, "COM") || StemIs(name, 3, "LPT");
  }
  return false;
}

}  // namespace

bool IsSafeEntryName(const char* name, uint32_t length, uint32_t codePage) {
  if (name == nullptr || length == 0) return false;
  uint8_t last = 0;  // the last single-byte character, 0 when the name ends in a double-byte one
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b = uint8_t(name[i]);
    if (IsLeadByte(codePage, b)) {
      // A double-byte character: its trail byte may be 0x5C and is no separator.
      if (i + 1 >= length || !IsTrailByte(uint8_t(name[i + 1]))) return false;
      ++i;
      last = 0;
      continue;
    }
    if (b < 0x20 || b == '\\' || b == '/' || b == ':') return false;
    last = b;
  }
  // "." and "..", and any name that Windows would store without its final dots or spaces,
  // which would then be another name than the one listed.
  if (last == '.' || last == ' ') return false;
  return !IsDeviceName(name, length);
}

}  // namespace qrv
