// The command line's own side on Windows: every text is in the system code page (the ANSI
// calls use it); only the command line is read as UTF-16 and converted into it, and a name
// from an archive is checked to be text of that page.
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <new>
#include <string>
#include <vector>

#include "pack/platform/code_page_win.h"
#include "pack/platform/program.h"

namespace qrv {
namespace {

// Whether every single-byte character of `text` is a character of the system code page.
// Windows hands a byte its code page leaves unassigned through as a C1 control (U+0080 to
// U+009F: 0x80 in 932, 0x81 in 1252) or as a private-use character (U+F8F0 and on: 0xA0 and
// 0xFD to 0xFF in 932); iconv, and so the Linux command line, refuses such bytes, and so does
// this program.
bool SingleBytesAreCharacters(const std::string& text) {
  const UINT codePage = GetACP();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsDBCSLeadByteEx(codePage, c)) {
      ++i;
      continue;
    }
    if (c < 0x80) continue;
    wchar_t w = 0;
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &text[i], 1, &w, 1) != 1) return false;
    if ((w >= 0x80 && w <= 0x9F) || (w >= 0xE000 && w <= 0xF8FF)) return false;
  }
  return true;
}

// The archive's texts are in the system code page already; a text from an archive must be
// valid text of it, every byte a character.
class IdentityCodec : public TextCodec {
 public:
  bool ToArchive(const std::string& text, std::string* bytes) override {
    *bytes = text;
    return true;
  }
  bool FromArchive(const std::string& bytes, std::string* text) override {
    *text = bytes;
    return bytes.empty() || (CharactersOf(bytes) > 0 && SingleBytesAreCharacters(bytes));
  }
};

}  // namespace

// The C runtime's argv is the ANSI command line, where the system has already put '?' or a
// look-alike for each character the code page cannot hold.
void PrepareProcess() {}

std::vector<std::string> ProgramArguments(int, char**, std::vector<bool>* lost) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) throw std::bad_alloc();  // its only failure: no memory for the result
  std::vector<std::string> args;
  lost->clear();
  for (int i = 1; i < n; ++i) {
    std::string bytes;
    const bool exact = ToSystemCodePage(wide[i], &bytes);
    args.push_back(exact ? bytes : ShownInSystemCodePage(wide[i]));
    lost->push_back(!exact);
  }
  LocalFree(wide);
  return args;
}

std::vector<std::string> ProgramArgumentsUtf8(int, char**) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) throw std::bad_alloc();
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) {
    std::string text;
    if (!ToCodePage(CP_UTF8, wide[i], &text)) text = ShownInCodePage(CP_UTF8, wide[i]);
    args.push_back(text);
  }
  LocalFree(wide);
  return args;
}

uint32_t DefaultCodePage() { return GetACP(); }
bool CodePageSelectable() { return false; }

std::string Utf8Of(const std::string& text) {
  if (text.empty()) return text;
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return std::string();
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &wide[0], n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return std::string();
  std::string utf8(size_t(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &utf8[0], m, nullptr, nullptr);
  return utf8;
}

std::string ShownUtf8(const std::string& utf8) {
  std::wstring wide;
  if (!FromCodePage(CP_UTF8, utf8, &wide)) return utf8;  // never so: every format-2 text is checked UTF-8
  return ShownInSystemCodePage(wide);
}

bool UserReadsJapanese() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE && GetACP() == 932;
}

std::unique_ptr<TextCodec> MakeCodec(uint32_t) { return std::unique_ptr<TextCodec>(new IdentityCodec); }

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace qrv
