// The one check that decides whether an entry name may be created as a file.
//
// A safe name is a bare file name that Windows can create: valid text in the archive's code
// page as far as its bytes show (in 932 a lead byte needs a trail byte 0x40-0x7E or 0x80-0xFC;
// 0x80, 0xA0 and 0xFD-0xFF are no characters); none of < > : " / \ | ? * or a byte below 0x20
// as a character of the code page (in 932 the trail byte of a double-byte character may be
// 0x5C or 0x7C: ソ is 83 5C, and such a name is a bare name); at most 255 characters as
// Windows counts them (a double-byte character one, UTF-16 units in code page 65001); not
// "." or "..", no final dot or space; not a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, COM and LPT with the superscript digits 1 to 3 in the code pages that
// have them as single bytes and in UTF-8, CONIN$, CONOUT$, with or without an extension).
// Whether the bytes convert exactly is the platform's to say (iconv, MultiByteToWideChar);
// every program that reads an archive adds that conversion. Every program that creates files
// from an archive calls this; no OS dependency.
#pragma once
#include <stdint.h>

namespace qrv {

// Lead bytes of the double-byte code pages 932, 936, 949 and 950; every other code page
// is taken as single-byte.
bool IsLeadByte(uint32_t codePage, uint8_t byte);

// name: `length` bytes (no NUL needed). codePage: the archive's code page (932 by default).
bool IsSafeEntryName(const char* name, uint32_t length, uint32_t codePage);

// The code page of UTF-16 (little-endian) text: names given as UTF-16 units.
constexpr uint32_t kUtf16CodePage = 1200;

// Whether a name is a reserved device name: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, COM and
// LPT with a superscript digit one, two or three, CONIN$, CONOUT$, in any case of the ASCII
// letters, whatever follows the first dot, spaces before that dot ignored: Windows opens the
// device for these. The rule looks at ASCII letters and digits alone, so one function reads
// both layouts' names: `length` bytes of code page `codePage` (Unit uint8_t) or UTF-16 units
// (uint16_t, codePage kUtf16CodePage). ¹ ² ³ are one unit B9, B2, B3 in UTF-16 and in the
// Windows single-byte pages 1252 to 1258 (but B9 is a Greek letter in 1253), C2 B9, C2 B2,
// C2 B3 in UTF-8 (65001); elsewhere those bytes are other letters (in 932 half-width katakana).
template <typename Unit>
bool IsDeviceName(const Unit* name, uint32_t length, uint32_t codePage) {
  uint32_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  // One text of NUL-terminated words, ended by an empty one (no table of pointers); \x01 ends
  // the two that take a digit.
  static const char kDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0COM\x01LPT\x01";
  for (const char* d = kDevices; *d != '\0';) {
    uint32_t k = 0;
    for (; d[k] > 1 && k < stem; ++k) {
      const uint32_t u = name[k];
      if ((u - 'a' < 26 ? u - 32 : u) != uint32_t(d[k])) break;
    }
    if (d[k] == 0 && k == stem) return true;
    if (d[k] == 1 && k == 3 && (stem == 4 || stem == 5)) {
      const uint32_t digit = name[stem - 1];
      if (stem == 4 && digit >= '1' && digit <= '9') return true;
      const bool oneUnit = stem == 4 && (codePage == kUtf16CodePage ||
                                         (codePage >= 1252 && codePage <= 1258));
      const bool utf8 = stem == 5 && codePage == 65001 && name[3] == 0xC2;
      if ((oneUnit || utf8) &&
          (digit == 0xB2 || digit == 0xB3 || (digit == 0xB9 && codePage != 1253))) {
        return true;
      }
    }
    while (*d++ > 1) {}
  }
  return false;
}

// Orders two safe names as Windows' file system tells them apart: 0 when it takes them for one
// name, else below or above 0, the same way round every time. NTFS compares names case folded
// (each UTF-16 unit through its table of upper cases, the simple upper case of Unicode), so
// "a.txt" and "A.TXT" are one name while full-width "ａ" and half-width "a" are two. What is
// folded, as bytes of the code page: ASCII a-z in every code page; in 932 also full-width a-z
// (82 81..82 9A to 82 60..82 79), Greek (83 BF..83 D6 to 83 9F..83 B6), Cyrillic (84 70..84 91
// to 84 40..84 60) and the small Roman numerals (EE EF..EE F8 and FA 40..FA 49 to 87 54..87 5D,
// where FA 4A..FA 53, the same capitals again, go too); in 1252 the Latin-1 letters (E0..FE
// but F7 to C0..DE; 9A, 9C, 9E, FF to 8A, 8C, 8E, 9F). Other letters of other code pages are
// compared as they stand. A name ends at its length or at a NUL byte, whichever comes first.
int CompareFoldedNames(const char* a, uint32_t aLength, const char* b, uint32_t bLength,
                       uint32_t codePage);

}  // namespace qrv
