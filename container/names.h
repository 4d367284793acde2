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
