/*
 * Converts text between UTF-16 and a code page in both directions, and refuses what would not
 * survive the trip. ToCodePage does the strict work, converting and then reading its own result
 * back; ShownInCodePage feeds it one character at a time and escapes those it refuses. The system
 * variants only supply GetACP() as the page.
 */
#include "pack/platform/code_page_win.h"

#include <windows.h>
#include <stdio.h>

namespace qrv {

bool ToCodePage(uint32_t codePage, const std::wstring& text, std::string* bytes) {
  bytes->clear();
  // An empty text succeeds here because the Windows call treats a zero length as an error.
  if (text.empty()) return true;
  const int length = int(text.size());
  // UTF-8 takes neither the flag nor the default-character report; the read-back catches what
  // it cannot hold (a lone surrogate becomes U+FFFD).
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* reportDefault = utf8 ? nullptr : &usedDefault;
  // With no output buffer the call only measures, yet it already reports a default character, so
  // such a text is refused before anything is allocated.
  const int n = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr,
                                    reportDefault);
  if (n <= 0 || usedDefault) return false;
  std::string out(size_t(n), '\0');
  if (WideCharToMultiByte(codePage, flags, text.data(), length, &out[0], n, nullptr,
                          reportDefault) != n ||
      usedDefault) {
    return false;
  }
  const int back = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, out.data(), n, nullptr, 0);
  if (back != length) return false;
  std::wstring again(size_t(back), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, out.data(), n, &again[0], back) != back ||
      again != text) {
    return false;
  }
  // Handed over only after the read-back matched: on every refusal the caller's string stays
  // empty.
  bytes->swap(out);
  return true;
}

bool FromCodePage(uint32_t codePage, const std::string& bytes, std::wstring* text) {
  text->clear();
  if (bytes.empty()) return true;
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  text->resize(size_t(n));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                             &(*text)[0], n) == n;
}

bool ToSystemCodePage(const std::wstring& text, std::string* bytes) {
  return ToCodePage(GetACP(), text, bytes);
}

std::string ShownInSystemCodePage(const std::wstring& text) { return ShownInCodePage(GetACP(), text); }

std::string ShownInCodePage(uint32_t codePage, const std::wstring& text) {
  std::string shown, bytes;
  for (size_t i = 0; i < text.size();) {
    // One character: a surrogate pair stays together.
    size_t units = 1;
    unsigned long c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (unsigned long)(text[i + 1] - 0xDC00);
      units = 2;
    }
    if (ToCodePage(codePage, text.substr(i, units), &bytes)) {
      shown += bytes;
    } else {
      // The longest escape, <U+10FFFF>, takes 10 characters and the terminator.
      char escape[16];
      snprintf(escape, sizeof escape, "<U+%04lX>", c);
      shown += escape;
    }
    i += units;
  }
  return shown;
}

// Counts UTF-16 units without converting, so a two-byte character of the page counts once.
int CharactersOf(const std::string& text) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                             nullptr, 0);
}

}  // namespace qrv
