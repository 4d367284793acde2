// UTF-16 text in the system code page (GetACP), exactly or not at all. The Windows programs
// keep every text in that code page; what comes to them as UTF-16 (the command line, the names
// a folder listing yields) passes through here.
//
//   std::string bytes;
//   if (!ToSystemCodePage(wide, &bytes)) Refuse(ShownInSystemCodePage(wide));
#pragma once

#include <string>

namespace qrv {

// False when some character has no counterpart in the code page: no best-fit look-alike, no
// default character, and the bytes must read back as the very same UTF-16.
bool ToSystemCodePage(const std::wstring& text, std::string* bytes);

// The text for a message: what the code page holds as itself, every other character as
// <U+XXXX>. '<' and '>' cannot be part of a Windows file name, so the result never names a
// file other than the one it shows.
std::string ShownInSystemCodePage(const std::wstring& text);

// Characters of the system code page in a text; 0 when it is no valid text of that page.
int CharactersOf(const std::string& text);

// UTF-8 to UTF-16 and back, exactly: false for bytes that are no UTF-8 and for a lone
// surrogate, which UTF-8 cannot hold.
bool WideOf(const std::string& text, std::wstring* wide);
bool Utf8Of(const std::wstring& wide, std::string* text);

// A name for a message: each lone surrogate as <U+XXXX> ('<' and '>' are no part of a file
// name, so the result names no other file), which makes it UTF-8 for Utf8Of.
std::wstring LoneSurrogatesShown(const std::wstring& name);

}  // namespace qrv
