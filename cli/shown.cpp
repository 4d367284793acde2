#include "cli/shown.h"

#include <stdio.h>

#include "cli/cli_texts.h"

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
// blanks at its ends are told apart; control characters (which could move the terminal's
// cursor over what is shown) as \xNN.
std::string Quoted(const std::string& text) {
  return "\"" +
         EscapeBytes(text, [](unsigned char c) { return IsControl(c) ? "\\x%02X" : nullptr; }) +
         "\"";
}

std::string JsonString(const std::string& utf8) {
  return "\"" +
         EscapeBytes(utf8,
                     [](unsigned char c) {
                       return c == '"' || c == '\\' ? "\\%c" : IsControl(c) ? "\\u%04X" : nullptr;
                     }) +
         "\"";
}

}  // namespace cli
}  // namespace qrv
