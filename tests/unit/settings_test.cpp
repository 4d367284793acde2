// The settings file: four values, each followed by CR LF; read back line by line.
#include <gtest/gtest.h>

#include <string>

#include "base/lines.h"
#include "pack/settings_file.h"
#include "tests/unit/settings_lines.h"

namespace qrv {
namespace {

using testing_files::Values;

// Decodes bytes that must be free of faults and returns the four values. EXPECT_EQ does not stop
// the test, so after a fault the caller still gets whatever the decoder left in the settings.
Settings Decoded(const std::string& bytes) {
  Settings s;
  unsigned line = 0;
  EXPECT_EQ(DecodeSettings(bytes, &s, &line), SettingsFault::kNone);
  return s;
}

// Compares field by field, so a failure shows which value differs; the label tells which table row
// or round trip it came from.
void ExpectValues(const Settings& s, const Settings& expected, const std::string& what) {
  EXPECT_EQ(s.appName, expected.appName) << what;
  EXPECT_EQ(s.folder, expected.folder) << what;
  EXPECT_EQ(s.archive, expected.archive) << what;
  EXPECT_EQ(s.cmd, expected.cmd) << what;
}

TEST(SettingsFile, SampleIsFortyTwoBytes) {
  const std::string bytes = EncodeSettings(Values("Demo", "C:\\src", "C:\\out\\demo.exe", "setup.exe"));
  EXPECT_EQ(bytes, "Demo\r\nC:\\src\r\nC:\\out\\demo.exe\r\nsetup.exe\r\n");
  // Four values of 4, 6, 15 and 9 bytes make 34, and four CR LF pairs add 8.
  EXPECT_EQ(bytes.size(), 42u);
  ExpectValues(Decoded(bytes), Values("Demo", "C:\\src", "C:\\out\\demo.exe", "setup.exe"), "round trip");
}

TEST(SettingsFile, WritingKeepsBytesAndOrder) {
  // An empty value still gets its line end, which keeps the values after it on their own lines.
  EXPECT_EQ(EncodeSettings(Settings()), "\r\n\r\n\r\n\r\n");
  // テスト in Shift_JIS, trail byte 0x5C included, and a value with spaces at both ends.
  const Settings s = Values("\x83\x65\x83\x58\x83\x67", "C:\\\x83\x5C\x83\x74\x83\x67", " out.exe ", "");
  const std::string bytes = EncodeSettings(s);
  // Three characters of two bytes each, then CR LF: 8 bytes.
  EXPECT_EQ(bytes.substr(0, 8), "\x83\x65\x83\x58\x83\x67\r\n");
  // The command is empty and so left out of the sum; the 8 is its line end and the other three.
  EXPECT_EQ(bytes.size(), s.appName.size() + s.folder.size() + s.archive.size() + 8);
  ExpectValues(Decoded(bytes), s, "round trip");
}

TEST(SettingsFile, ReadingRules) {
  // Decoded expects no fault for each row, so the row with a NUL behind line four also shows that
  // such a NUL is not reported.
  for (const auto& c : testing_files::SettingsLineRules()) {
    ExpectValues(Decoded(c.bytes), c.expected, c.what);
  }
}

TEST(SettingsFile, ANulInAValueIsAnErrorThatNamesItsLineAndAFileOfNoValueIsToldApart) {
  // Rows with a NUL inside give their length, because a std::string built from a bare literal
  // would end at the first NUL.
  const struct {
    const char* what;
    std::string bytes;
    SettingsFault fault;
    unsigned line;
  } cases[] = {
      // The name would be cut at the NUL, the command would carry the bytes behind it.
      {"name", std::string("a\0b\r\nc\r\nd\r\ne\r\n", 13), SettingsFault::kNul, 1},
      {"folder", std::string("a\r\n\0\r\nd\r\ne", 10), SettingsFault::kNul, 2},
      {"archive", std::string("a\r\nb\r\nc\0\ne", 10), SettingsFault::kNul, 3},
      {"command", std::string("a\r\nb\r\nc\r\nrun\0evil", 16), SettingsFault::kNul, 4},
      {"two of them: the first", std::string("a\r\nb\0\r\nc\0\r\n", 11), SettingsFault::kNul, 2},
      {"a NUL alone", std::string(1, '\0'), SettingsFault::kNul, 1},
      {"empty file", "", SettingsFault::kNoValues, 0},
      {"a CR alone", "\r", SettingsFault::kNoValues, 0},
      {"CRs and line ends only", "\r\r\n\n\r\n\r", SettingsFault::kNoValues, 0},
      {"a space is a value", " \r\n", SettingsFault::kNone, 0},
  };
  for (const auto& c : cases) {
    Settings s;
    unsigned line = 99;
    EXPECT_EQ(DecodeSettings(c.bytes, &s, &line), c.fault) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
  }
}

TEST(SettingsFile, LineReaderSaysWhenNoLineIsLeft) {
  const std::string bytes = "one\r\ntwo";
  LineReader reader(bytes.data(), bytes.size());
  std::string line = "stale";
  EXPECT_TRUE(reader.ReadLine(&line));
  EXPECT_EQ(line, "one");
  EXPECT_TRUE(reader.ReadLine(&line));
  EXPECT_EQ(line, "two");
  // Refilled so that the empty string below can only come from the failing call, which must clear
  // its output.
  line = "stale";
  EXPECT_FALSE(reader.ReadLine(&line));
  EXPECT_EQ(line, "");

  // A file ending in a line end has no further, empty line.
  const std::string ended = "one\n";
  LineReader r2(ended.data(), ended.size());
  EXPECT_TRUE(r2.ReadLine(&line));
  EXPECT_FALSE(r2.ReadLine(&line));
}

}  // namespace
}  // namespace qrv
