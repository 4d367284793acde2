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
  return !IsDeviceName(reinterpret_cast<const uint8_t*>(name), length, codePage);
}

namespace {

// The ranges of characters that fold, each onto a range as long: in every code page ASCII a-z;
// in 932 full-width a-z, Greek, Cyrillic (two ranges around the gap at 84 7F) and the small
// Roman numerals of NEC's row 13 and of IBM's rows, where IBM's capitals go to NEC's too, being
// the same characters; in 1252 the Latin-1 letters. `pages` is a set of kOtherPages, k932,
// k1252; `lead` is the lead byte of a double-byte character, 0 for a single byte.
constexpr uint8_t kOtherPages = 1, k932 = 2, k1252 = 4;
struct FoldRange {
  uint8_t pages, lead, first, last, toLead, to;
};
constexpr FoldRange kFolds[] = {
    {kOtherPages | k932 | k1252, 0, 'a', 'z', 0, 'A'},
    {k932, 0x82, 0x81, 0x9A, 0x82, 0x60}, {k932, 0x83, 0xBF, 0xD6, 0x83, 0x9F},
    {k932, 0x84, 0x70, 0x7E, 0x84, 0x40}, {k932, 0x84, 0x80, 0x91, 0x84, 0x4F},
    {k932, 0xEE, 0xEF, 0xF8, 0x87, 0x54}, {k932, 0xFA, 0x40, 0x49, 0x87, 0x54},
    {k932, 0xFA, 0x4A, 0x53, 0x87, 0x54},
    {k1252, 0, 0xE0, 0xF6, 0, 0xC0}, {k1252, 0, 0xF8, 0xFE, 0, 0xD8},
    {k1252, 0, 0x9A, 0x9A, 0, 0x8A}, {k1252, 0, 0x9C, 0x9C, 0, 0x8C},
    {k1252, 0, 0x9E, 0x9E, 0, 0x8E}, {k1252, 0, 0xFF, 0xFF, 0, 0x9F},
};

// The character of `name` at *i, folded: lead * 256 + trail for a double-byte character, the
// byte for a single one, 0 at the name's end (its length, or a NUL, which no safe name holds);
// *i moves past it. A lead byte at the end stands alone.
uint32_t FoldedCharacter(const uint8_t* name, uint32_t length, uint32_t* i, uint8_t page,
                         uint32_t codePage) {
  if (*i >= length) return 0;
  uint8_t lead = 0;
  uint8_t unit = name[(*i)++];
  if (IsLeadByte(codePage, unit) && *i < length && name[*i] != 0) {
    lead = unit;
    unit = name[(*i)++];
  }
  for (const FoldRange& f : kFolds) {
    if ((f.pages & page) && f.lead == lead && unit >= f.first && unit <= f.last) {
      return uint32_t(f.toLead) << 8 | uint32_t(f.to + (unit - f.first));
    }
  }
  return uint32_t(lead) << 8 | unit;
}

}  // namespace

int CompareFoldedNames(const char* a, uint32_t aLength, const char* b, uint32_t bLength,
                       uint32_t codePage) {
  const uint8_t page = codePage == 932 ? k932 : codePage == 1252 ? k1252 : kOtherPages;
  uint32_t i = 0, j = 0;
  for (;;) {
    const uint32_t p = FoldedCharacter(reinterpret_cast<const uint8_t*>(a), aLength, &i, page, codePage);
    const uint32_t q = FoldedCharacter(reinterpret_cast<const uint8_t*>(b), bLength, &j, page, codePage);
    if (p != q) return p < q ? -1 : 1;
    if (p == 0) return 0;
  }
}

}  // namespace qrv
