// The one check that decides whether an entry name may be created as a file.
//
// A safe name is a bare file name: no '\' or '/' as a character of the archive's code page
// (in code page 932 the trail byte of a double-byte character may be 0x5C: ソ is 83 5C, and
// such a name is a bare name), no ':', not "." or "..", no byte below 0x20, not a reserved
// device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension).
// Every program that creates files from an archive calls this; no OS dependency.
#pragma once
#include <stdint.h>

namespace qrv {

// Lead bytes of the double-byte code pages 932, 936, 949 and 950; every other code page
// is taken as single-byte.
bool IsLeadByte(uint32_t codePage, uint8_t byte);

// name: `length` bytes (no NUL needed). codePage: the archive's code page (932 by default).
bool IsSafeEntryName(const char* name, uint32_t length, uint32_t codePage);

}  // namespace qrv
