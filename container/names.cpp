// The name check. No C or C++ library calls: the extractor compiles this file into itself.
#include "container/names.h"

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

// The longest file-name component Windows creates, in characters (UTF-16 units).
constexpr uint32_t kMaxNameCharacters = 255;

// Trail bytes: 0x40..0xFC in code page 932, 0x40..0xFE in the other three, 0x7F excepted. A
// lead byte followed by anything else is no character at all; such a name is refused rather
// than guessing how the system would split it.
bool IsTrailByte(uint32_t codePage, uint8_t byte) {
  return byte >= 0x40 && byte != 0x7F && byte <= (codePage == 932 ? 0xFC : 0xFE);
}

// Single bytes that are no character: in code page 932, 0x80, 0xA0 and 0xFD..0xFF.
bool IsNoCharacter(uint32_t codePage, uint8_t byte) {
  return codePage == 932 && (byte == 0x80 || byte == 0xA0 || byte >= 0xFD);
}

// The characters below 0x40 that Windows refuses in a file name, as bits of (c - 0x20).
constexpr uint32_t BitsOf(const char* s) {
  uint32_t bits = 0;
  for (; *s != '\0'; ++s) bits |= 1u << (*s - 0x20);
  return bits;
}
constexpr uint32_t kRefusedBelow40 = BitsOf("\"*/:<>?");

// Control bytes and < > : " / \ | ? *, which Windows refuses in a file name.
bool IsRefusedCharacter(uint8_t c) {
  if (c < 0x20) return true;
  if (c < 0x40) return (kRefusedBelow40 >> (c - 0x20)) & 1;
  return c == '\\' || c == '|';
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Whether `stem` (n bytes) equals `word` (upper case, NUL-terminated), ignoring case.
bool StemIs(const char* stem, uint32_t n, const char* word) {
  uint32_t i = 0;
  for (; i < n; ++i) {
    if (word[i] == '\0' || Upper(stem[i]) != word[i]) return false;
  }
  return word[i] == '\0';
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, COM¹²³, LPT¹²³, CONIN$, CONOUT$: Windows opens
// the device for these whatever follows the first dot, and ignores spaces before that dot.
bool IsDeviceName(const char* name, uint32_t length, uint32_t codePage) {
  uint32_t n = 0;
  while (n < length && name[n] != '.') ++n;
  while (n > 0 && name[n - 1] == ' ') --n;
  // One text of NUL-terminated words, ended by an empty one: no table of pointers.
  static const char kDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
  for (const char* device = kDevices; *device != '\0';) {
    if (StemIs(name, n, device)) return true;
    while (*device++ != '\0') {}
  }
  if (n < 4 || !(StemIs(name, 3, "COM") || StemIs(name, 3, "LPT"))) return false;
  uint8_t digit = uint8_t(name[3]);
  if (n == 4 && digit >= '1' && digit <= '9') return true;
  // ¹ ² ³ are B9, B2, B3 in the Windows single-byte pages 1252 to 1258 (but B9 is a Greek
  // letter in 1253) and C2 B9, C2 B2, C2 B3 in UTF-8. Elsewhere those bytes are other
  // letters: in 932, half-width katakana.
  const bool utf8 = codePage == 65001 && n == 5 && digit == 0xC2;
  if (utf8) digit = uint8_t(name[4]);
  if (!utf8 && (n != 4 || codePage < 1252 || codePage > 1258)) return false;
  return digit == 0xB2 || digit == 0xB3 || (digit == 0xB9 && codePage != 1253);
}

}  // namespace

bool IsSafeEntryName(const char* name, uint32_t length, uint32_t codePage) {
  if (name == nullptr || length == 0) return false;
  uint8_t last = 0;  // the last single-byte character, 0 when the name ends in a double-byte one
  uint32_t characters = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b = uint8_t(name[i]);
    // Windows counts UTF-16 units: in UTF-8 a continuation byte adds none, the lead byte of
    // a four-byte character two. A double-byte character of the other pages counts one.
    uint32_t units = 1;
    if (codePage == 65001) units = (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
    characters += units;
    if (characters > kMaxNameCharacters) return false;
    if (IsLeadByte(codePage, b)) {
      // A double-byte character: its trail byte may be 0x5C or 0x7C and is no character.
      if (i + 1 >= length || !IsTrailByte(codePage, uint8_t(name[i + 1]))) return false;
      ++i;
      last = 0;
      continue;
    }
    if (IsRefusedCharacter(b) || IsNoCharacter(codePage, b)) return false;
    last = b;
  }
  // "." and "..", and any name that Windows would store without its final dots or spaces,
  // which would then be another name than the one listed.
  if (last == '.' || last == ' ') return false;
  return !IsDeviceName(name, length, codePage);
}

namespace {

// The character of `name` at *i, folded: a single byte as it is, a double-byte character as
// lead * 256 + trail; *i moves past it. A lead byte at the very end stands alone (a safe name
// never has one).
uint32_t FoldedCharacter(const uint8_t* name, uint32_t length, uint32_t* i, uint32_t codePage) {
  const uint32_t b = name[(*i)++];
  if (b >= 'a' && b <= 'z') return b - 'a' + 'A';
  if (IsLeadByte(codePage, uint8_t(b)) && *i < length) {
    const uint32_t t = name[(*i)++];
    if (codePage == 932) {
      if (b == 0x82 && t >= 0x81 && t <= 0x9A) return 0x8200 | (t - 0x21);  // ａ..ｚ
      if (b == 0x83 && t >= 0xBF && t <= 0xD6) return 0x8300 | (t - 0x20);  // α..ω
      if (b == 0x84 && t >= 0x70 && t <= 0x7E) return 0x8400 | (t - 0x30);  // а..н
      if (b == 0x84 && t >= 0x80 && t <= 0x91) return 0x8400 | (t - 0x31);  // о..я (no 7F)
      if (b == 0xEE && t >= 0xEF && t <= 0xF8) return 0x8700 | (t - 0xEF + 0x54);  // ⅰ..ⅹ
      if (b == 0xFA && t >= 0x40 && t <= 0x53) return 0x8700 | ((t - 0x40) % 10 + 0x54);
    }
    return b << 8 | t;
  }
  if (codePage == 1252) {
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return b - 0x20;  // à..þ but ÷
    if (b == 0x9A || b == 0x9C || b == 0x9E) return b - 0x10;   // š œ ž
    if (b == 0xFF) return 0x9F;                                 // ÿ
  }
  return b;
}

}  // namespace

int CompareFoldedNames(const char* a, uint32_t aLength, const char* b, uint32_t bLength,
                       uint32_t codePage) {
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
  uint32_t i = 0, j = 0;
  while (i < aLength && j < bLength) {
    const uint32_t p = FoldedCharacter(x, aLength, &i, codePage);
    const uint32_t q = FoldedCharacter(y, bLength, &j, codePage);
    if (p != q) return p < q ? -1 : 1;
  }
  if (i < aLength) return 1;
  return j < bLength ? -1 : 0;
}

}  // namespace qrv
