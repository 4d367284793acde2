#include "cli/shown.h"

#include <stdio.h>

#include "cli/cli_texts.h"
#include "container/utf.h"
#include "pack/platform/program.h"

namespace qrv {
namespace cli {

std::string WithReason(std::string message, const Status& status) {
  const std::string& reason = status.text();
  if (reason.empty()) return message;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  return message + ": " + reason + "\n";
}

std::string FolderRefusal(const std::string& shown, const Status& status) {
  if (status.kind() == StatusKind::kLink) return FormatText(Text::kFolderIsLink, shown.c_str());
  return WithReason(FormatText(Text::kCannotMakeFolder, shown.c_str()), status);
}

std::string EscapeBytes(const std::string& text, const char* (*formatOf)(unsigned char)) {
  std::string out;
  for (unsigned char c : text) {
    const char* format = formatOf(c);
    if (format) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, format, c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Escaped(const std::string& bytes) {
  return EscapeBytes(bytes, [](unsigned char c) {
    return IsControl(c) || c >= 0x80 || c == '\\' ? "\\x%02X" : nullptr;
  });
}

std::string Files(unsigned n) {
  return n == 1 ? TextOf(Text::kOneFile) : FormatText(Text::kFiles, n);
}
std::string Bytes(uint64_t n) {
  return n == 1 ? TextOf(Text::kOneByte) : FormatText(Text::kBytes, (unsigned long long)n);
}

// A header text as list shows it: between double quotes, so that an empty one, "(none)", and
// blanks at its ends are told apart.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool PrintsAsItself(uint32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  uint32_t lo = 0, hi = kUnprintedCount;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (c < kUnprinted[mid].first) {
      hi = mid;
    } else if (c > kUnprinted[mid].last) {
      lo = mid + 1;
    } else {
      return false;
    }
  }
  return true;
}

namespace {

// `utf8` with each code point for which `escaped` says so written by it (a byte that is no
// UTF-8 is handed over as kBadCodePoint with the byte); the others as they are.
std::string EscapeCodePoints(const std::string& utf8,
                             bool (*escaped)(uint32_t codePoint, uint8_t byte, std::string* out)) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const uint32_t n = uint32_t(utf8.size());
  std::string out;
  out.reserve(utf8.size());
  for (uint32_t i = 0; i < n;) {
    const uint32_t at = i;
    const uint32_t c = NextCodePoint(s, n, &i);
    if (c == kBadCodePoint) i = at + 1;
    if (!escaped(c, s[at], &out)) out.append(utf8, at, i - at);
  }
  return out;
}

void Append(std::string* out, const char* format, unsigned value) {
  char escape[16];
  snprintf(escape, sizeof escape, format, value);
  *out += escape;
}

}  // namespace

std::string Printable(const std::string& utf8) {
  return EscapeCodePoints(utf8, [](uint32_t c, uint8_t byte, std::string* out) {
    if (c != kBadCodePoint && PrintsAsItself(c)) return false;
    Append(out, c < 0x80 || c == kBadCodePoint ? "\\x%02X" : "<U+%04X>",
           c < 0x80 || c == kBadCodePoint ? byte : c);
    return true;
  });
}

std::string ListedUtf8(const std::string& utf8) { return ShownUtf8(Printable(utf8)); }
std::string ListedText(const std::string& text) {
  // Where nothing is escaped, the text's own bytes (a code page may take a character back by
  // another pair of bytes than it gave).
  const std::string utf8 = Utf8Of(text), printable = Printable(utf8);
  return printable == utf8 ? text : ShownUtf8(printable);
}

std::string JsonString(const std::string& utf8) {
  return "\"" + EscapeCodePoints(utf8, [](uint32_t c, uint8_t byte, std::string* out) {
           if (c == '"' || c == '\\') {
             *out += '\\';
             *out += char(c);
             return true;
           }
           if (c == kBadCodePoint) c = byte;  // never so: every text here is UTF-8
           if (PrintsAsItself(c)) return false;
           uint16_t units[2];
           for (uint32_t k = 0, n = Utf16Units(c, units); k < n; ++k) Append(out, "\\u%04X", units[k]);
           return true;
         }) + "\"";
}

}  // namespace cli
}  // namespace qrv
