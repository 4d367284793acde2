// UTF-16 text in the system code page (GetACP), exactly or not at all. The Windows programs
// keep every text in that code page; what comes to them as UTF-16 (the command line, the names
// a folder listing yields) passes through here.
//
//   std::string bytes;
//   if (!ToSystemCodePage(wide, &bytes)) Refuse(ShownInSystemCodePage(wide));
#pragma once
#include <stdint.h>

#include <string>

namespace qrv {

// False when some character has no counterpart in the code page: no best-fit look-alike, no
// default character, and the bytes must read back as the very same UTF-16.
bool ToSystemCodePage(const std::wstring& text, std::string* bytes);

// The text for a message: what the code page holds as itself, every other character as
// <U+XXXX>. '<' and '>' cannot be part of a Windows file name, so the result never names a
// file other than the one it shows.
std::string ShownInSystemCodePage(const std::wstring& text);

// The same for any code page (CP_UTF8 included: a lone surrogate has no UTF-8).
bool ToCodePage(uint32_t codePage, const std::wstring& text, std::string* bytes);
std::string ShownInCodePage(uint32_t codePage, const std::wstring& text);

// Text of `codePage` as UTF-16; false for bytes that are no text of that page.
bool FromCodePage(uint32_t codePage, const std::string& bytes, std::wstring* text);

// Characters of the system code page in a text; 0 when it is no valid text of that page.
int CharactersOf(const std::string& text);

}  // namespace qrv
