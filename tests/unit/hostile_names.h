// Entry names no archive may create, as bytes of code page 932: the reader refuses an archive
// that holds one, and the command line's extract writes nothing from it.
#pragma once
#include <string>
#include <vector>

namespace qrv {
namespace testing_files {

inline const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {
      "..\\x", "../x", "a/b", "C:\\x", "\\\\host\\share\\x",  // climbing out, other drives
      "\x5C",                                                 // a backslash alone
      "CON", "nul.txt",                                       // devices, with or without extension
      "x:stream", "..", ".", "tab\there",
      "\x83",      // a lone lead byte
      "\xFF.txt",  // a byte that is no character of 932
      "a?b.txt", "a*b", "a<b", "a>b", "a|b", "a\"b",
      std::string(256, 'n'),  // no Windows file name is that long
  };
  return names;
}

}  // namespace testing_files
}  // namespace qrv
