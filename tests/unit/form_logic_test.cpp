// The settings form's and document's logic without a window: a fake field set records what
// the exchange does, a map stands for the profile, byte strings for the files.
#include "builder/form_logic.h"

#include <gtest/gtest.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "pack/settings_file.h"
#include "ui/archive.h"
#include "ui/command_line.h"
#include "ui/recent.h"
#include "ui/save_name.h"
#include "tests/unit/settings_lines.h"

namespace {

using qrv::Settings;

// Stands in for the dialog's controls and appends a line to log for each call, so a test can
// compare the whole sequence of an exchange, order included. A limit is only recorded and never
// shortens the text held, which is how the fill test can see a value longer than its limit arrive
// whole.
class FakeFields : public ui::FieldAccess {
 public:
  std::map<int, std::string> text;
  std::map<int, size_t> limit;
  std::vector<std::string> log;  // "set 1001", "get 1001", "limit 1002 63", "toolong 1002 63"

  void SetFieldText(int id, const std::string& t) override {
    text[id] = t;
    log.push_back("set " + std::to_string(id));
  }
  std::string GetFieldText(int id) override {
    log.push_back("get " + std::to_string(id));
    // Indexing the map gives an empty text for an id that was never set, so a test names just the
    // fields it cares about. The double-byte test fills 1002 alone and the other fields read as
    // empty.
    return text[id];
  }
  void SetFieldLimit(int id, size_t n) override {
    limit[id] = n;
    log.push_back("limit " + std::to_string(id) + " " + std::to_string(n));
  }
  void ReportTooLong(int id, size_t n) override {
    log.push_back("toolong " + std::to_string(id) + " " + std::to_string(n));
  }
};

// Keeps the profile in a map under "section/key" and logs reads as "get" and writes as "put" in
// the order they come. The tests compare that log, so a changed order or an extra access shows
// even where the values come out the same.
class MapProfile : public ui::Profile {
 public:
  std::map<std::string, std::string> values;  // "section/key"
  std::vector<std::string> log;
  std::string GetProfileString(const char* section, const char* key,
                               const char* def) override {
    std::string k = std::string(section) + "/" + key;
    log.push_back("get " + k);
    // Looks the key up with find, since operator[] would insert an empty value on a read. An
    // absent key gives the caller's default, a key stored as empty gives the empty text.
    auto it = values.find(k);
    return it == values.end() ? def : it->second;
  }
  bool WriteProfileString(const char* section, const char* key,
                          const std::string& value) override {
    std::string k = std::string(section) + "/" + key;
    log.push_back("put " + k);
    values[k] = value;
    return true;
  }
};

// The braces at the call sites fill Settings in the order name, folder, archive, command, which is
// not the order the exchange visits the fields in: that is folder, archive, name, command.
qrv::SettingsForm FormOf(const Settings& v) {
  qrv::SettingsForm form;
  form.m_strAppName = v.appName;
  form.m_strFolder = v.folder;
  form.m_strArchive = v.archive;
  form.m_strCmd = v.cmd;
  return form;
}

// The name of 100 bytes is over its limit of 63, yet filling does not fail: lengths are checked on
// reading only. Each limit is set after its field's text, and the folder and the archive get none.
TEST(FormExchange, FillRunsTheFixedOrderAndSetsTheLimitsEvenForLongValues) {
  FakeFields fields;
  qrv::SettingsForm m = FormOf({std::string(100, 'n'), "C:\\src", "C:\\out.exe", "run"});
  ui::DataExchange dx(fields, ui::Exchange::kFillFields);
  m.ExchangeSettings(&dx);
  EXPECT_FALSE(dx.failed());
  EXPECT_EQ(fields.log, (std::vector<std::string>{"set 1001", "set 1000", "set 1002",
                                                  "limit 1002 63", "set 1003",
                                                  "limit 1003 127"}));
  EXPECT_EQ(fields.text[1002], std::string(100, 'n'));  // whole, over the limit
  EXPECT_EQ(fields.text[1001], "C:\\src");
  EXPECT_EQ(fields.text[1000], "C:\\out.exe");
  EXPECT_EQ(fields.text[1003], "run");
}

// Both sides of each limit are tried: 63 and 127 bytes pass, 64 and 128 fail. With 64 and 128
// together the name is reported alone, because it is read before the command.
TEST(FormExchange, ReadChecksBothLimitsInBytes) {
  struct Case {
    size_t appName, cmd;
    int failingField;  // 0: passes
  } cases[] = {
      {0, 0, 0},       {63, 127, 0},    {64, 0, 1002},
      {0, 128, 1003},  {64, 128, 1002},  // the first failure stops the read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.appName) + "/" + std::to_string(c.cmd));
    FakeFields fields;
    fields.text = {{1000, "A"}, {1001, "F"}, {1002, std::string(c.appName, 'a')},
                   {1003, std::string(c.cmd, 'c')}};
    // The members start with "old-" values, so one the read never reached can be told from one it
    // filled.
    qrv::SettingsForm m = FormOf({"old-app", "old-folder", "old-archive", "old-cmd"});
    ui::DataExchange dx(fields, ui::Exchange::kReadFields);
    m.ExchangeSettings(&dx);
    EXPECT_EQ(dx.failed(), c.failingField != 0);
    // Folder and archive are read ahead of the two fields with limits, so they hold the new texts
    // even when the name is then refused.
    EXPECT_EQ(m.m_strFolder, "F");
    EXPECT_EQ(m.m_strArchive, "A");
    // The text goes into the member before its length is checked. A name of 64 bytes is therefore
    // in the form although the read failed, and a caller has to look at failed() before using any
    // member.
    EXPECT_EQ(m.m_strAppName, std::string(c.appName, 'a'));
    if (c.failingField == 1002) {
      EXPECT_EQ(fields.log.back(), "toolong 1002 63");
      EXPECT_EQ(m.m_strCmd, "old-cmd");  // its step was skipped
      EXPECT_EQ(std::count(fields.log.begin(), fields.log.end(), "get 1003"), 0);
    } else if (c.failingField == 1003) {
      EXPECT_EQ(fields.log.back(), "toolong 1003 127");
      EXPECT_EQ(m.m_strCmd, std::string(c.cmd, 'c'));
    } else {
      EXPECT_EQ(fields.log, (std::vector<std::string>{"get 1001", "get 1000", "get 1002",
                                                      "limit 1002 63", "get 1003",
                                                      "limit 1003 127"}));
      EXPECT_EQ(m.m_strCmd, std::string(c.cmd, 'c'));
    }
  }
}

// The limit counts bytes. These 32 characters would pass a count of characters, but at two bytes
// each they make 64, one more than the field takes.
TEST(FormExchange, DoubleByteCharactersCountTwo) {
  FakeFields fields;
  std::string katakana32;
  for (int i = 0; i < 32; ++i) katakana32 += "\x83\x41";  // 32 x "ア" in Shift_JIS: 64 bytes
  fields.text = {{1002, katakana32}};
  qrv::SettingsForm m;
  ui::DataExchange dx(fields, ui::Exchange::kReadFields);
  m.ExchangeSettings(&dx);
  EXPECT_TRUE(dx.failed());
  EXPECT_EQ(fields.log.back(), "toolong 1002 63");
}

// The document holds "d" values, the profile "p" values and the form "x", so each result shows its
// source. The profile has no Archive key, to try the default as well.
TEST(InitialUpdate, TakesTheDocumentOnceLoadedElseTheProfileInItsOrder) {
  MapProfile profile;
  profile.values = {{"Environment/AppName", "pa"}, {"Environment/Folder", "pf"},
                    {"Environment/Cmd", "pc"}};
  qrv::SettingsDocument doc;
  doc.m_bLoaded = 1;
  doc.m_strAppName = "da";
  doc.m_strFolder = "df";
  doc.m_strArchive = "dr";
  doc.m_strCmd = "dc";
  qrv::SettingsForm form = FormOf({"x", "x", "x", "x"});

  form.TakeInitialValues(&doc, profile);
  EXPECT_EQ(form.m_strAppName + form.m_strFolder + form.m_strArchive + form.m_strCmd,
            "dadfdrdc");
  EXPECT_TRUE(profile.log.empty());  // the profile is not read

  // Before any settings file was read, and for a view without a document, the profile's.
  doc.m_bLoaded = 0;
  // The null needs its cast: the element type of the braced list is deduced, and a bare nullptr
  // beside &doc has another type. Log and form are reset in each turn, or the second source would
  // be judged by what the first left.
  for (const qrv::SettingsDocument* source : {&doc, static_cast<qrv::SettingsDocument*>(nullptr)}) {
    SCOPED_TRACE(source != nullptr);
    profile.log.clear();
    form = FormOf({"x", "x", "x", "x"});
    form.TakeInitialValues(source, profile);
    EXPECT_EQ(profile.log, (std::vector<std::string>{"get Environment/AppName",
                                                     "get Environment/Folder",
                                                     "get Environment/Archive",
                                                     "get Environment/Cmd"}));
    EXPECT_EQ(form.m_strAppName, "pa");
    EXPECT_EQ(form.m_strFolder, "pf");
    EXPECT_EQ(form.m_strArchive, "");  // absent key: the empty default
    EXPECT_EQ(form.m_strCmd, "pc");
  }
}

// ARCHIVE is the form's read, then these four writes, then the build (CMyView::OnArchive);
// that a failed read writes no profile and builds nothing is seen end to end under Wine.
TEST(ArchiveCommand, RemembersWhatTheReadTookInOrder) {
  // Three of the fields are empty while the form starts with "old", so a value that the read
  // failed to replace would reach the profile and show there.
  FakeFields fields;
  fields.text = {{1000, ""}, {1001, "C:\\src"}, {1002, ""}, {1003, ""}};
  qrv::SettingsForm form = FormOf({"old", "old", "old", "old"});
  ui::DataExchange dx(fields, ui::Exchange::kReadFields);
  form.ExchangeSettings(&dx);
  ASSERT_FALSE(dx.failed());
  MapProfile profile;
  form.RememberSettings(profile);
  EXPECT_EQ(profile.log, (std::vector<std::string>{"put Environment/AppName",
                                                   "put Environment/Folder",
                                                   "put Environment/Archive",
                                                   "put Environment/Cmd"}));
  EXPECT_EQ(profile.values["Environment/AppName"], "");  // empty values are written too
  EXPECT_EQ(profile.values["Environment/Folder"], "C:\\src");
  EXPECT_EQ(form.values().folder, "C:\\src");  // and the build takes the same values
}

TEST(SettingsDocument, StoreWritesTheFormsFourValuesWithCrLf) {
  struct Case {
    Settings values;
    std::string bytes;
  } cases[] = {
      {{"Demo", "C:\\src", "C:\\out\\demo.exe", "setup.exe"},
       "Demo\r\nC:\\src\r\nC:\\out\\demo.exe\r\nsetup.exe\r\n"},
      {{"", "", "", ""}, "\r\n\r\n\r\n\r\n"},
      {{"\x83\x65\x83\x58\x83\x67", "", "", ""}, "\x83\x65\x83\x58\x83\x67\r\n\r\n\r\n\r\n"},
  };
  for (Case& c : cases) {
    ui::LineArchive ar;
    ar.WriteString(qrv::EncodeSettings(FormOf(c.values).values()));
    EXPECT_EQ(ar.stored(), c.bytes);
  }
  // Guards the expected text itself: with two bytes of line end each, the lines take 6, 8, 17 and
  // 11 bytes, 42 in all.
  EXPECT_EQ(cases[0].bytes.size(), 42u);
}

TEST(SettingsDocument, LoadSetsTheFlagAndReadsByTheLineRules) {
  std::vector<qrv::testing_files::SettingsLines> cases = qrv::testing_files::SettingsLineRules();
  // The window program takes an empty file as four empty values.
  cases.push_back({"empty", "", qrv::testing_files::Values("", "", "", "")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qrv::SettingsDocument doc;
    // Starts every member as "x", so that a value which should load as empty is seen to have been
    // set and not just left alone.
    doc.m_strAppName = doc.m_strFolder = doc.m_strArchive = doc.m_strCmd = "x";
    ui::LineArchive ar(c.bytes);
    ASSERT_TRUE(ar.IsLoading());
    doc.LoadSettings(ar.loaded_bytes());
    EXPECT_EQ(doc.m_bLoaded, 1);
    EXPECT_EQ(doc.m_strAppName, c.expected.appName);
    EXPECT_EQ(doc.m_strFolder, c.expected.folder);
    EXPECT_EQ(doc.m_strArchive, c.expected.archive);
    EXPECT_EQ(doc.m_strCmd, c.expected.cmd);
  }
}

// The lengths 27 and 30 are given because a std::string made from a bare literal ends at its first
// NUL and would lose the very byte under test. LoadSettings returns the number of the refused
// line, counted from 1, and leaves flag and members as they were, even when the three lines before
// it were good.
TEST(SettingsDocument, AValueWithANulRefusesItsLineAndChangesNothing) {
  const struct {
    std::string bytes;
    unsigned line;
  } cases[] = {
      {std::string("a\0b\r\nC:\\src\r\nout.exe\r\nrun\r\n", 27), 1},
      {std::string("n\r\nC:\\src\r\nout.exe\r\nrun\0hidden", 30), 4},
  };
  for (const auto& c : cases) {
    qrv::SettingsDocument doc;
    doc.m_strAppName = doc.m_strFolder = doc.m_strArchive = doc.m_strCmd = "x";
    EXPECT_EQ(doc.LoadSettings(c.bytes), c.line);
    EXPECT_EQ(doc.m_bLoaded, 0);
    EXPECT_EQ(doc.m_strAppName + doc.m_strFolder + doc.m_strArchive + doc.m_strCmd, "xxxx");
  }
}

// The list takes its comparison from outside, here one that ignores case. Adding "e" as the fifth
// name drops "a", the oldest. "C" takes the place of "c" with its new spelling. Assign keeps the
// order given, skips empty names and stops at four, so "v" is left out. Remove counts from 0, so
// Remove(1) takes "y".
TEST(RecentFiles, MostRecentFirstNoTwiceAtMostFour) {
  ui::RecentFileList list(4, [](const char* a, const char* b) { return strcasecmp(a, b); });
  for (const char* p : {"a", "b", "c", "d", "e"}) list.Add(p);
  EXPECT_EQ(list.names(), (std::vector<std::string>{"e", "d", "c", "b"}));
  list.Add("C");  // the same file under another case moves to the front
  EXPECT_EQ(list.names(), (std::vector<std::string>{"C", "e", "d", "b"}));
  list.Assign({"", "x", "y", "", "z", "w", "v"});
  EXPECT_EQ(list.names(), (std::vector<std::string>{"x", "y", "z", "w"}));
  list.Remove(1);
  EXPECT_EQ(list.names(), (std::vector<std::string>{"x", "z", "w"}));
}

TEST(CommandLine, SwitchesChangeNothingAndTheFirstFileIsOpened) {
  const struct {
    std::vector<std::string> args;  // after the program's own name
    ui::CommandLineInfo::Command command;
    std::string fileName;
  } cases[] = {
      {{}, ui::CommandLineInfo::kFileNew, ""},
      {{"a.qrv"}, ui::CommandLineInfo::kFileOpen, "a.qrv"},
      {{"/dde", "-Embedding"}, ui::CommandLineInfo::kFileNew, ""},
      {{"/dde", "C:\\w\\a b.qrv"}, ui::CommandLineInfo::kFileOpen, "C:\\w\\a b.qrv"},
      {{"first.qrv", "second.qrv", "/x"}, ui::CommandLineInfo::kFileOpen, "first.qrv"},
      {{"-"}, ui::CommandLineInfo::kFileNew, ""},  // a bare switch sign is a switch
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage = {"quorvane.exe"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    // The pointers go straight into the strings of storage, so they are taken once it is complete:
    // a later insert could move the strings and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(&a[0]);
    ui::CommandLineInfo info;
    info.Parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(info.command, c.command) << c.args.size();
    EXPECT_EQ(info.fileName, c.fileName) << c.args.size();
  }
}

TEST(SaveName, TheTitleLosesWhatANameCannotHoldCharacterByCharacter) {
  // Tells whether a byte opens a two-byte character in code page 932. It takes unsigned char
  // because the ranges lie above 0x7F, where a plain char may be negative.
  auto lead932 = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
  const struct {
    const char* title;
    const char* name;
  } cases[] = {
      {"a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
      {"\x83\x5C\x83\x74\x83\x67", "\x83\x5C\x83\x74\x83\x67"},  // ソフト: ソ is 83 5C
      {"\x95\x5C|\x8E\xA6", "\x95\x5C\x8E\xA6"},                  // 表|示: 表 is 95 5C
      {"\x83\x7C\x83\x60", "\x83\x7C\x83\x60"},                   // ポチ: ポ is 83 7C
      {"\x96\xB3\x91\xE8", "\x96\xB3\x91\xE8"},                   // 無題
      {"a\\\x83\x5C", "a\x83\x5C"},
  };
  // A second byte may have the value of a forbidden sign: 5C is the backslash and 7C the bar. Such
  // a byte must stay when a lead byte stands before it. In "a\\\x83\x5C" the first 5C is a real
  // backslash and goes, the one after 83 is half a character and stays.
  for (const auto& c : cases) EXPECT_EQ(ui::SaveNameOfTitle(c.title, lead932), c.name) << c.title;
}

}  // namespace
