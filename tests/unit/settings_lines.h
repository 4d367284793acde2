// The line rule of the settings file as a table of cases: the file's bytes and the four values
// read from them. The command line's decoder and the window program's document each read every
// row.
#pragma once
#include <string>
#include <vector>

#include "base/settings.h"

namespace qrv {
namespace testing_files {

struct SettingsLines {
  const char* what;
  std::string bytes;
  Settings expected;
};

inline Settings Values(const std::string& a, const std::string& f, const std::string& o,
                       const std::string& c) {
  Settings s;
  s.appName = a;
  s.folder = f;
  s.archive = o;
  s.cmd = c;
  return s;
}

inline const std::vector<SettingsLines>& SettingsLineRules() {
  static const std::string longLine(100000, 'x');
  static const std::vector<SettingsLines> rules = {
      {"CR LF", "Demo\r\nC:\\src\r\nC:\\out\\demo.exe\r\nsetup.exe\r\n",
       Values("Demo", "C:\\src", "C:\\out\\demo.exe", "setup.exe")},
      {"lone LF", "Demo\nC:\\src\nC:\\out\\demo.exe\nsetup.exe\n",
       Values("Demo", "C:\\src", "C:\\out\\demo.exe", "setup.exe")},
      {"lone LF, short values", "a\nb\nc\nd\n", Values("a", "b", "c", "d")},
      {"mixed line ends", "a\r\nb\nc\r\nd", Values("a", "b", "c", "d")},
      {"last line without its end", "a\r\nb\r\nc\r\nsetup.exe", Values("a", "b", "c", "setup.exe")},
      {"two lines", "Demo\r\nC:\\src\r\n", Values("Demo", "C:\\src", "", "")},
      {"one line without its end", "Demo", Values("Demo", "", "", "")},
      {"empty lines", "\r\n\n\r\nx\r\n", Values("", "", "", "x")},
      {"a fifth line and more", "a\r\nb\r\nc\r\nd\r\ne\r\nf", Values("a", "b", "c", "d")},
      {"a fifth line with its end", "a\r\nb\r\nc\r\nd\r\nfifth\r\n", Values("a", "b", "c", "d")},
      {"no length limit", "n\r\n" + longLine + "\r\no\r\nc\r\n", Values("n", longLine, "o", "c")},
      {"a CR alone stays in the value", "a\rb\r\nc\r\r\nd\r\ne", Values("a\rb", "c\r", "d", "e")},
      {"a NUL after line four is not read", std::string("a\r\nb\r\nc\r\nd\r\n\0", 13),
       Values("a", "b", "c", "d")},
      {"a line end and one more byte", "\r\nx", Values("", "x", "", "")},
  };
  return rules;
}

}  // namespace testing_files
}  // namespace qrv
