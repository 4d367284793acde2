// The command line: argument parsing, the build's limits counted in the archive's code page,
// text conversion, and list / verify / extract on archives built in temporary folders.
#include <gtest/gtest.h>

#include "tests/unit/hostile_names.h"
#include "tests/unit/test_files.h"
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "pack/platform/program.h"
#include "cli/cli_texts.h"
#include "container/file_time.h"
#include "container/layout.h"
#include "container/writer.h"

namespace qrv {
namespace cli {
namespace {

namespace fs = std::filesystem;

// Drives the command line from its argument vector to the exit status, the two output streams and
// the files left on disk. Most tests go through the fixture's Cli, which makes a new console and
// an Environment out of the fixture's fields and calls RunMain in this process; a few fork or
// start the built program, where a signal, a limit, a mount or a locale has to act on a whole
// process. Archives come from the build command, or are put together or patched byte by byte so
// that damage sits at a known place. A test sets fields such as english, terminal or
// sourceDateEpoch before a run and reads console after it, since the next Cli call discards what
// was printed.
class TestConsole : public Console {
 public:
  void Out(const std::string& text) override { out += text; }
  void Err(const std::string& text) override { err += text; }
  bool ErrIsTerminal() override { return terminal; }
  std::string out, err;
  // Cli overwrites this with the fixture's field of the same name on each run, so a test turns the
  // terminal on in the fixture; a value set on the console itself is lost at the next Cli call.
  bool terminal = false;
};

using testing_files::PackedFile;
using testing_files::ReadFile;
using testing_files::TempFolder;
using testing_files::WriteFile;
using testing_files::Bytes;
using testing_files::File;
using testing_files::Folder;
using testing_files::Get;
using testing_files::Good;
using testing_files::Hand;
using testing_files::HostileRow;
using testing_files::HostileRows;
using testing_files::Make;
using testing_files::Parse;
using testing_files::Parsed;
using testing_files::ProgramFile;
using testing_files::ProgramFiles;
using testing_files::ZlibCrc;

// Counts everything below a folder (links included, not followed).
size_t CountEntries(const fs::path& p) {
  // symlink_status looks at the name itself, so a dangling link counts as present. A missing path
  // gives 0 here instead of letting the iterator throw. The path must otherwise be a folder, and
  // it is not counted itself: a folder that holds one file gives 1.
  if (!fs::exists(fs::symlink_status(p))) return 0;
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(p); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

// 35 bytes long, so the header of each archive built on this stub starts at offset 35. Tests take
// the offset from size() rather than writing the number, which lets the text change without
// touching them.
const std::string kStubBytes = "MZ this stands in for the extractor";

// A temporary folder with a stub file, a source folder and a place for archives.
class CliTest : public ::testing::Test {
 protected:
  // Leaves exactly two entries in the temporary folder, stub.exe and an empty src. Tests that
  // count the entries below tmp.path depend on that number, and each test fills src itself,
  // because a build from an empty folder is refused.
  void SetUp() override {
    stub = tmp.path / "stub.exe";
    WriteFile(stub, kStubBytes);
    src = tmp.path / "src";
    fs::create_directory(src);
  }

  // Runs one command in this process and returns its exit status. The console is replaced first,
  // so console.out and console.err hold the text of the latest run alone; a test that compares two
  // runs must copy the text in between.
  int Cli(std::vector<std::string> args, ExtractorImage builtIn = {}) {
    console = TestConsole();
    console.terminal = terminal;
    Environment env;
    env.builtInStub = builtIn;
    // A constant version lets the --version test compare the whole line.
    env.version = "9.9";
    env.english = english;
    env.freeSpaceOf = freeSpace;
    // Tests the pointer, not the text: an empty string still counts as a variable that is set, and
    // the malformed-value test needs that for its "" row. A null pointer leaves hasSourceDateEpoch
    // at its default.
    if (sourceDateEpoch) {
      env.sourceDateEpoch = sourceDateEpoch;
      env.hasSourceDateEpoch = true;
    }
    return RunMain(args, env, console);
  }

  // The extra options go behind the complete set given here. Because an option given twice is
  // refused, extra can add --cmd or --compress but cannot override --name, --folder, --out or
  // --stub; tests that need other values for those call Cli with the whole line.
  int Build(const std::string& name, const fs::path& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--name", name, "--folder", src.string(),
                                     "--out", out.string(), "--stub", stub.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }

  // Everything the fixture makes lies below this folder, and tests build their expected messages
  // from its path.
  TempFolder tmp{"qrv-cli"};
  fs::path stub, src;
  TestConsole console;
  const char* sourceDateEpoch = nullptr;  // SOURCE_DATE_EPOCH of the environment, if set
  bool terminal = false;
  bool english = false;
  // A plain function pointer, so a test's replacement cannot capture anything and has to pass its
  // numbers through variables at namespace scope, as GivenFreeSpace does.
  Status (*freeSpace)(const std::string& folder, bool utf8, uint64_t* bytes) = nullptr;
};

// The lines of a listing after its three lines about the header, sorted (directory order is
// the file system's).
std::vector<std::string> EntryLines(const std::string& listing) {
  std::vector<std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The ASSERT macros of GoogleTest return void and cannot be used in a function with a result.
  // The check is therefore a non-fatal one followed by a return, which also keeps the erase of
  // three lines below from running past the end.
  EXPECT_GE(lines.size(), 3u) << listing;
  if (lines.size() < 3) return lines;
  // rfind with position 0 can match at the start alone, so comparing its result with 0 is a prefix
  // test.
  EXPECT_EQ(lines[0].rfind("name:      ", 0), 0u) << listing;
  EXPECT_EQ(lines[1].rfind("command:   ", 0), 0u) << listing;
  EXPECT_EQ(lines[2].rfind("extractor: ", 0), 0u) << listing;
  lines.erase(lines.begin(), lines.begin() + 3);
  // Sizes are padded on the left with spaces, and a space sorts before a digit, so the sort puts
  // smaller sizes first: "         0 empty", then "         5 a.txt", then "        21 ...".
  // Expected lists have to be written in that order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ---- texts and arguments --------------------------------------------------------------------

TEST(CliTexts, EveryIdHasItsText) {
  // kCount ends the ids and has no text of its own. An id added before it without a text fails
  // here with its number.
  for (int i = 0; i < int(Text::kCount); ++i) EXPECT_STRNE(TextOf(Text(i)), "") << i;
  // The three numbers are consumed in the order length, code page, limit. All are passed as
  // unsigned to match the message's placeholders.
  EXPECT_EQ(FormatText(Text::kNameTooLong, 64u, 932u, 63u),
            "the application name is 64 bytes long in code page 932; at most 63 bytes fit\n");
}

TEST(CliTexts, TheUsageStatesTheHeadersLimits) {
  const std::string usage = UsageText();
  // The expected fragment contains the line break of the usage text, so rewrapping that paragraph
  // fails this test even when its words stay the same.
  EXPECT_NE(usage.find("--name is the banner text (at most 63 bytes), --cmd the command\n"
                       "run after extraction (at most 127 bytes), both counted"),
            std::string::npos) << usage;
  // A placeholder that was not replaced by its number would leave a percent sign behind. The usage
  // can therefore hold no literal percent sign either.
  EXPECT_EQ(usage.find('%'), std::string::npos) << usage;
}


TEST(CliArguments, SoundCommandLines) {
  ParseResult r = ParseArguments({"build", "--name=A B", "--folder", "d", "--out", "o.exe",
                                  "--cmd=", "--stub", "s.exe", "--codepage", "1252"});
  ASSERT_TRUE(r.ok()) << r.error;
  const Options& o = r.options;
  EXPECT_EQ(o.command, Command::kBuild);
  EXPECT_EQ(o.name, "A B");
  EXPECT_EQ(o.folder, "d");
  EXPECT_EQ(o.out, "o.exe");
  // "--cmd=" gives an empty value, which is different from no --cmd at all; hasCmd keeps the two
  // apart, since cmd is empty in both cases.
  EXPECT_TRUE(o.hasCmd);
  EXPECT_EQ(o.cmd, "");
  EXPECT_EQ(o.stub, "s.exe");
  EXPECT_EQ(o.codePage, 1252u);
  // The settings file and the separate options are two ways to describe a build. With the options
  // complete and no bare argument, the flag has to stay false.
  EXPECT_FALSE(o.hasSettingsFile);

  // --mtime: seconds since 1970, "@" in front or not; 0 is 1970 itself, and a time beyond
  // the year 30828 is the latest there is.
  const struct {
    const char* given;
    uint64_t latest;
  } times[] = {{"1700000000", EntryTimeOfUnix(1700000000, 0)},
               {"@1700000000", EntryTimeOfUnix(1700000000, 0)},
               {"0", kUnixEpochEntryTime},
               {"9999999999999999999", kMaxEntryTime}};
  // The last row has 19 digits and is still below 2^64, about 1.8e19, so it is read as a number
  // and lowered to the latest time there is. One more digit 9 no longer fits 64 bits and is
  // refused, as a row of the usage-error test shows.
  for (const auto& t : times) {
    r = ParseArguments({"build", "demo.qrv", "--compress", "--mtime", t.given});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.options.hasMtime);
    EXPECT_EQ(r.options.latestTime, t.latest) << t.given;
  }
  r = ParseArguments({"build", "demo.qrv", "--compress"});
  EXPECT_FALSE(r.options.hasMtime);
  // latestTime is an upper bound for the entries' times. The default is the largest 64-bit value,
  // so without --mtime no time is lowered.
  EXPECT_EQ(r.options.latestTime, UINT64_MAX);

  r = ParseArguments({"build", "demo.qrv", "--stub", "s.exe"});
  ASSERT_TRUE(r.ok()) << r.error;
  // One bare argument after build is taken as the settings file; name, folder and archive then
  // come from that file, which is why --name, --folder and --out may be missing here.
  EXPECT_TRUE(r.options.hasSettingsFile);
  EXPECT_EQ(r.options.settingsFile, "demo.qrv");

  r = ParseArguments({"extract", "a.exe", "out dir"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.command, Command::kExtract);
  EXPECT_EQ(r.options.archive, "a.exe");
  EXPECT_EQ(r.options.directory, "out dir");

  r = ParseArguments({"list", "--", "-odd.exe"});
  ASSERT_TRUE(r.ok()) << r.error;
  // Behind "--" an argument is taken as it stands, which is how an archive whose name begins with
  // a dash can be given.
  EXPECT_EQ(r.options.archive, "-odd.exe");

  // A value may itself begin with a dash.
  r = ParseArguments({"build", "--name", "-x-", "--folder", "d", "--out", "o", "--cmd", "-y"});
  ASSERT_TRUE(r.ok()) << r.error;
  // Neither "-x-" nor "-y" is an option of build, so both pass as values. A value that equals one
  // of the command's own options is treated as a missing value instead, as the usage-error rows
  // show.
  EXPECT_EQ(r.options.name, "-x-");
  EXPECT_EQ(r.options.cmd, "-y");

  // --version-info is taken as often as it is given, in that order; the value keeps its '='.
  r = ParseArguments({"build", "demo.qrv", "--icon", "a.ico", "--version-info", "ProductName=a=b",
                      "--version-info=FileVersion=1.2"});
  ASSERT_TRUE(r.ok()) << r.error;
  // A file name is only stored by the parser. The icon is read later by the build, so a.ico does
  // not have to exist here.
  EXPECT_TRUE(r.options.hasIcon);
  EXPECT_EQ(r.options.icon, "a.ico");
  EXPECT_EQ(r.options.versionInfo,
            (std::vector<std::string>{"ProductName=a=b", "FileVersion=1.2"}));
  EXPECT_TRUE(ParseArguments({"build", "demo.qrv"}).options.versionInfo.empty());

  // A help option behind a command and its argument turns the whole line into a help request, so
  // verify does not go on to look for the archive "a".
  EXPECT_EQ(ParseArguments({"verify", "a", "--help"}).options.command, Command::kHelp);
  EXPECT_EQ(ParseArguments({"verify", "a", "-h"}).options.command, Command::kHelp);
  EXPECT_EQ(ParseArguments({"--version"}).options.command, Command::kVersion);
  EXPECT_EQ(ParseArguments({"-V"}).options.command, Command::kVersion);

  // Flags: -q / --quiet for build and extract, --json for list.
  r = ParseArguments({"build", "-q", "demo.qrv"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.options.quiet);
  // -q takes no value, so the word behind it stays the settings file. If the flag swallowed it,
  // settingsFile would be empty.
  EXPECT_EQ(r.options.settingsFile, "demo.qrv");
  r = ParseArguments({"extract", "a.exe", "d", "--quiet"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.options.quiet);
  r = ParseArguments({"list", "--json", "a.exe"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.options.json);
  EXPECT_FALSE(ParseArguments({"list", "a.exe"}).options.json);
  r = ParseArguments({"build", "demo.qrv", "--wait", "--compress"});
  ASSERT_TRUE(r.ok()) << r.error;
  // --wait and --admin are accepted together with --compress alone, hence the --compress in each
  // of these lines.
  EXPECT_TRUE(r.options.wait);
  EXPECT_FALSE(ParseArguments({"build", "demo.qrv", "--compress"}).options.wait);
  r = ParseArguments({"build", "demo.qrv", "--admin", "--compress"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.options.admin);
  EXPECT_FALSE(ParseArguments({"build", "demo.qrv", "--compress"}).options.admin);

  // --threads and --memory of the compressed build; 0 where not given.
  const struct {
    // Both spellings of a value appear, "--threads 2" and "--threads=1024", and the size suffix is
    // taken in either case. "3g" becomes 3 << 30 = 3221225472, which does not fit a signed 32-bit
    // integer, so the expected values are shifted as uint64_t.
    std::vector<std::string> args;
    unsigned threads;
    uint64_t memory;
  } limits[] = {
      {{"build", "demo.qrv", "--compress"}, 0, 0},
      {{"build", "demo.qrv", "--compress", "--threads", "2"}, 2, 0},
      {{"build", "demo.qrv", "--compress", "--threads=1024", "--memory=1048576"}, 1024, 1048576},
      {{"build", "demo.qrv", "--memory", "512M", "--compress"}, 0, uint64_t(512) << 20},
      {{"build", "demo.qrv", "--compress", "--memory", "3g"}, 0, uint64_t(3) << 30},
      {{"build", "demo.qrv", "--compress", "--memory", "64K"}, 0, uint64_t(64) << 10},
  };
  // threads and memory are compared in every row, so a row that gives one of them also proves that
  // the other stays 0.
  for (const auto& l : limits) {
    r = ParseArguments(l.args);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.options.threads, l.threads);
    EXPECT_EQ(r.options.memory, l.memory);
  }
}

TEST(CliArguments, BadUsageExitsWithTwo) {
  // Each row is a whole command line and a fragment of the message it must cause. The files named
  // do not exist; a line that got as far as opening them would end with another status, so the
  // rows also show that usage is judged first.
  const struct {
    std::vector<std::string> args;
    // A fragment rather than the full text, since some messages go on with the usage or an
    // example. Where the rejected value matters, the fragment includes it, as in "not a code page
    // number: 93x".
    const char* says;
  } cases[] = {
      {{}, "usage:"},
      {{"pack", "x"}, "unknown command: pack"},
      {{"build", "--folder", "d", "--out", "o"}, "needs --name"},
      {{"build", "--name", "n", "--out", "o"}, "needs --folder"},
      {{"build", "--name", "n", "--folder", "d"}, "needs --out"},
      {{"build", "--name"}, "--name needs a value"},
      // A value that is one of the command's options is missing, whatever follows.
      {{"build", "--name", "--folder", "d", "--out", "o"}, "option --name needs a value"},
      {{"build", "--name", "n", "--folder", "--out=o"}, "option --folder needs a value"},
      {{"build", "--name", "n", "--folder", "d", "--out", "-q"}, "option --out needs a value"},
      {{"build", "a.qrv", "--stub", "--help"}, "option --stub needs a value"},
      {{"list", "a", "--codepage", "--json"}, "option --codepage needs a value"},
      {{"build", "a.qrv", "--quiet=yes"}, "option --quiet takes no value"},
      {{"list", "a", "-q"}, "unknown option for list: -q"},
      {{"verify", "a", "--json"}, "unknown option for verify: --json"},
      // "-" is no path here.
      {{"build", "--name", "n", "--folder", "d", "--out", "-"}, "--out cannot be '-'"},
      {{"build", "--name", "n", "--folder=-", "--out", "o"}, "--folder cannot be '-'"},
      {{"build", "a.qrv", "--stub", "-"}, "--stub cannot be '-'"},
      {{"build", "-"}, "the settings file cannot be '-'"},
      {{"list", "-"}, "the archive cannot be '-'"},
      {{"verify", "--", "-"}, "the archive cannot be '-'"},
      {{"extract", "-", "d"}, "the archive cannot be '-'"},
      {{"extract", "a", "-"}, "the folder to unpack into cannot be '-'"},
      {{"build", "--name", "a", "--name", "b", "--folder", "d", "--out", "o"}, "--name is given twice"},
      {{"build", "--nmae", "a"}, "unknown option for build: --nmae"},
      {{"build", "a.qrv", "--cmd", "x"}, "--cmd cannot be given together"},
      {{"build", "a.qrv", "b.qrv"}, "unexpected argument: b.qrv"},
      {{"build", "a.qrv", "--codepage", "0"}, "not a code page number: 0"},
      {{"build", "a.qrv", "--codepage", "70000"}, "not a code page number: 70000"},
      {{"build", "a.qrv", "--codepage", "93x"}, "not a code page number: 93x"},
      {{"list"}, "list needs the archive"},
      {{"list", "a", "b"}, "unexpected argument: b"},
      {{"verify", "a", "--stub", "s"}, "unknown option for verify: --stub"},
      {{"extract", "a"}, "extract needs the folder"},
      {{"extract", "a", "d", "e"}, "unexpected argument: e"},
      {{"build", "a.qrv", "--icon", "a.ico", "--icon", "b.ico"}, "--icon is given twice"},
      {{"build", "a.qrv", "--icon", "-"}, "--icon cannot be '-'"},
      {{"build", "a.qrv", "--icon"}, "option --icon needs a value"},
      {{"build", "a.qrv", "--version-info", "ProductName"},
       "--version-info needs KEY=VALUE: ProductName"},
      {{"build", "a.qrv", "--version-info", "=x"}, "--version-info needs KEY=VALUE: =x"},
      {{"build", "a.qrv", "--version-info", "Comments=x"}, "unknown version key: Comments"},
      {{"build", "a.qrv", "--version-info", "productname=x"}, "unknown version key: productname"},
      {{"build", "a.qrv", "--version-info=ProductName=a", "--version-info", "ProductName=b"},
       "version key ProductName is given twice"},
      {{"list", "a", "--icon", "a.ico"}, "unknown option for list: --icon"},
      {{"build", "a.qrv", "--wait"}, "--wait needs --compress"},
      {{"build", "a.qrv", "--admin"}, "--admin needs --compress"},
      {{"extract", "a", "d", "--admin"}, "unknown option for extract: --admin"},
      {{"build", "a.qrv", "--compress", "--wait=1"}, "option --wait takes no value"},
      {{"extract", "a", "d", "--wait"}, "unknown option for extract: --wait"},
      {{"build", "a.qrv", "--threads", "2"}, "--threads needs --compress"},
      {{"build", "a.qrv", "--memory", "1G"}, "--memory needs --compress"},
      {{"build", "a.qrv", "--compress", "--threads", "0"}, "--threads takes a number from 1 to 1024: 0"},
      {{"build", "a.qrv", "--compress", "--threads", "1025"}, "--threads takes a number from 1 to 1024: 1025"},
      {{"build", "a.qrv", "--compress", "--threads=two"}, "--threads takes a number from 1 to 1024: two"},
      {{"build", "a.qrv", "--compress", "--threads"}, "option --threads needs a value"},
      {{"build", "a.qrv", "--compress", "--memory", "1T"}, "--memory takes a size in bytes"},
      {{"build", "a.qrv", "--compress", "--memory", "G"}, "--memory takes a size in bytes"},
      {{"build", "a.qrv", "--compress", "--memory", "0"}, "--memory takes a size in bytes"},
      {{"build", "a.qrv", "--compress", "--memory", "99999999999999999999"}, "--memory takes a size in bytes"},
      {{"build", "a.qrv", "--compress", "--memory", "17179869184G"}, "--memory takes a size in bytes"},
      {{"build", "a.qrv", "--compress", "--memory", "1M", "--memory", "2M"}, "--memory is given twice"},
      {{"list", "a", "--threads", "2"}, "unknown option for list: --threads"},
      {{"build", "a.qrv", "--mtime", "1700000000"}, "--mtime needs --compress"},
      {{"build", "a.qrv", "--compress", "--mtime", "-1"}, "--mtime takes a time in seconds"},
      {{"build", "a.qrv", "--compress", "--mtime=-1"}, "--mtime takes a time in seconds since 1970-01-01 00:00 UTC such as 1700000000: -1"},
      {{"build", "a.qrv", "--compress", "--mtime", "2024-01-01"}, "--mtime takes a time in seconds"},
      {{"build", "a.qrv", "--compress", "--mtime", "@"}, "--mtime takes a time in seconds"},
      {{"build", "a.qrv", "--compress", "--mtime", "1.5"}, "--mtime takes a time in seconds"},
      {{"build", "a.qrv", "--compress", "--mtime", "99999999999999999999"}, "--mtime takes a time in seconds"},
      {{"build", "a.qrv", "--compress", "--mtime", "1", "--mtime", "2"}, "--mtime is given twice"},
      {{"extract", "a", "d", "--mtime", "1"}, "unknown option for extract: --mtime"},
      // An archive that waits needs a command to wait for.
      {{"build", "--compress", "--wait", "--name", "n", "--folder", "d", "--out", "o"},
       "--wait needs a command"},
      {{"build", "--compress", "--wait", "--name", "n", "--folder", "d", "--out", "o", "--cmd", " \t"},
       "--wait needs a command"},
  };
  // One size row sits exactly on the overflow: 17179869184 is 2^34, and the suffix G multiplies by
  // 2^30, which gives 2^64 and would wrap to 0 in 64 bits. The size has to be refused instead of
  // becoming a limit of nothing.
  for (const auto& c : cases) {
    // A new console per row, because RunMain appends to the strings and a message of an earlier
    // row could otherwise satisfy the search.
    TestConsole console;
    EXPECT_EQ(RunMain(c.args, Environment(), console), kExitUsage) << c.says;
    EXPECT_NE(console.err.find(c.says), std::string::npos) << console.err;
    // Usage errors go to stderr alone, so a script that reads stdout gets nothing it could take
    // for a result.
    EXPECT_EQ(console.out, "");
  }
}

TEST(CliArguments, CompressTakesAnOptionalLevel) {
  // The level is part of the same argument, behind an equals sign. A bare --compress takes the
  // default level and leaves the next argument alone. Levels 0 to 9 are one digit: 10, an empty
  // level and a letter are all refused.
  const struct {
    std::vector<std::string> args;
    bool ok;
    bool compress;
    // In rows with ok false, compress and level are fillers; the loop does not compare them.
    uint32_t level;
  } cases[] = {
      {{"build", "--name", "n", "--folder", "d", "--out", "o"}, true, false, kDefaultLevel},
      {{"build", "--name", "n", "--folder", "d", "--out", "o", "--compress"}, true, true, kDefaultLevel},
      {{"build", "--compress=0", "--name", "n", "--folder", "d", "--out", "o"}, true, true, 0},
      {{"build", "s.qrv", "--compress=9"}, true, true, 9},
      {{"build", "--name", "--compress", "--folder", "d", "--out", "o"}, false, true, 0},
      {{"build", "s.qrv", "--compress=10"}, false, false, 0},
      {{"build", "s.qrv", "--compress="}, false, false, 0},
      {{"build", "s.qrv", "--compress=x"}, false, false, 0},
      {{"list", "a.exe", "--compress"}, false, false, 0},
  };
  for (const auto& c : cases) {
    const ParseResult r = ParseArguments(c.args);
    // The comparison is non-fatal, so the other rows still run. The options are looked at below
    // only when the parse succeeded and was expected to.
    EXPECT_EQ(r.ok(), c.ok) << testing::PrintToString(c.args) << r.error;
    if (r.ok() && c.ok) {
      EXPECT_EQ(r.options.compress, c.compress);
      EXPECT_EQ(r.options.level, c.level);
    }
  }
}

// Windows hands over an argument the code page cannot hold as its shown text, marked lost; it
// is refused with exit 1, naming its option, before anything is read or written.
TEST_F(CliTest, ArgumentsTheCodePageCannotHoldExitWithOne) {
  // The refused lines do not need this file; the last build, which has to succeed, does.
  WriteFile(src / "a.txt", "a");
  const fs::path out = tmp.path / "out.exe";
  // Plain ASCII that code page 932 could hold easily. It is refused because of the flag in the
  // lost vector and not because of what it contains, and the last build of this test shows that
  // the flags decide.
  const std::string lostText = "<U+30C6><U+30B9><U+30C8>";
  const std::vector<std::string> build = {"build", "--name", "n", "--folder", src.string(),
                                          "--out", out.string(), "--stub", stub.string()};
  const struct {
    std::vector<std::string> args;
    // Index into args of the one argument marked lost. With "--name", value the value is argument
    // 2; with "--name=value" the same text is part of argument 1.
    size_t lost;
    // What the message begins with: the option whose value was lost, or the word "argument" for a
    // bare argument, an unknown option or the command itself.
    const char* owner;
    const char* before = "";  // what the message shows in front of the lost text
    bool view = false;        // the arguments given again as their UTF-8 view
  } cases[] = {
      {{"build", "--name", lostText, "--folder", src.string(), "--out", out.string(), "--stub",
        stub.string()}, 2, "--name"},
      {{"build", "--name=" + lostText, "--folder", src.string(), "--out", out.string(), "--stub",
        stub.string()}, 1, "--name"},
      {{"build", "--name", "n", "--cmd", lostText, "--folder", src.string(), "--out",
        out.string(), "--stub", stub.string()}, 4, "--cmd"},
      {{"build", "--name", "n", "--folder", lostText, "--out", out.string()}, 4, "--folder"},
      {{"build", "--name", "n", "--folder", src.string(), "--out", lostText}, 6, "--out"},
      {{"build", "--stub", lostText, "a.qrv"}, 2, "--stub"},
      {{"list", "--codepage=" + lostText, "a.exe"}, 1, "--codepage"},
      {{"build", lostText}, 1, "argument"},
      {{"build", "--name", "n", "--", lostText}, 4, "argument"},
      {{"extract", "a.exe", lostText}, 2, "argument"},
      {{"build", "--x" + lostText}, 1, "argument", "--x"},  // no option of that name
      {{lostText, "a.exe"}, 0, "argument"},
      // With a view, a compressed build takes only its options' values from it: after "--" an
      // option's name is an argument, and so is what follows it.
      {{"build", "--compress", "--name", "n", "--", "--out", lostText}, 6, "argument", "", true},
  };
  for (const auto& c : cases) {
    // The flags run parallel to the arguments, one for each, so the vector is made as long as the
    // row's own line.
    std::vector<bool> lost(c.args.size(), false);
    lost[c.lost] = true;
    console = TestConsole();
    // Exit status 1 and not the usage status, even for rows that are also wrong as a command line,
    // such as the unknown option --x or the lost command word. The lost argument is therefore
    // reported before the line is judged.
    EXPECT_EQ(RunMain(c.args, Environment(), console, lost, c.view ? &c.args : nullptr), kExitFailed)
        << c.owner;
    EXPECT_EQ(console.err, std::string(c.owner) + ": " + c.before + lostText +
                               " cannot be written in code page 932\n");
    EXPECT_EQ(console.out, "");
  }
  // Checked once after the loop: none of the refused lines, several of which name this archive,
  // may have created it.
  EXPECT_FALSE(fs::exists(out));
  // The same command line with nothing lost builds.
  EXPECT_EQ(RunMain(build, Environment(), console, std::vector<bool>(build.size(), false)), kExitOk);
  // With the same arguments as the refused ones but no flag set, the archive appears.
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(CliTest, HelpAndVersionGoToStdout) {
  for (const char* help : {"--help", "-h", "help"}) {
    EXPECT_EQ(Cli({help}), kExitOk);
    // Compared with UsageText itself, so a change of the wording needs no change here; only the
    // stream and the three spellings are tested.
    EXPECT_EQ(console.out, UsageText()) << help;
  }
  // console still holds the last run of the loop, the one with "help".
  EXPECT_NE(console.out.find("quorvane extract ARCHIVE DIR"), std::string::npos);
  for (const char* version : {"--version", "-V"}) {
    EXPECT_EQ(Cli({version}), kExitOk);
    // The 9.9 is what Cli puts into the Environment, which shows that the version is handed in
    // rather than built into the command line's code.
    EXPECT_EQ(console.out, "quorvane 9.9\n") << version;
  }
}

// The README shows the usage as --help prints it.
TEST(CliTexts, TheReadmeShowsTheUsageAsHelpPrintsIt) {
  // QRV_SOURCE_DIR is set by the build, so the test reads the README of the source tree it was
  // compiled from, whatever folder it runs in.
  const std::string readme = ReadFile(fs::path(QRV_SOURCE_DIR) / "README.md");
  // Heading, blank line and opening fence together, 25 bytes, so the usage starts directly behind
  // them. Any change to the heading or the fence makes the search fail.
  const std::string head = "## The command line\n\n```\n";
  const size_t start = readme.find(head);
  ASSERT_NE(start, std::string::npos);
  // The search starts behind the head, since the head itself ends with the same fence and would
  // otherwise be found first.
  const size_t end = readme.find("```\n", start + head.size());
  ASSERT_NE(end, std::string::npos);
  // With the heading at 100 and the closing fence at 400, the text compared starts at 125 and is
  // 400 - 100 - 25 = 275 bytes long, the last line end included.
  EXPECT_EQ(readme.substr(start + head.size(), end - start - head.size()), UsageText());
}

// The locale of messages decides whether the build's texts are Japanese or English.
TEST(CliLanguage, JapaneseIsReadWhereTheLocaleOfMessagesIsJapanese) {
  // The order is that of precedence, and the index is shared by names, saved and the values of
  // each row; all three must keep the same order.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // Whether each variable was set is kept beside its value, because a variable that is set but
  // empty must come back empty and one that was unset must be unset again. The values are copied
  // into strings, as a pointer from getenv may not survive the setenv calls.
  std::vector<std::pair<bool, std::string>> saved;
  for (const char* n : names) {
    const char* v = getenv(n);
    saved.push_back({v != nullptr, v ? v : ""});
  }
  const struct {
    // In the three locale columns a null pointer means the variable is unset and "" means it is
    // set to nothing. The row with two empty ones shows that an empty variable is passed over and
    // LANG decides.
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    bool japanese;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "ja_JP.UTF-8", true},
      {nullptr, nullptr, "C.UTF-8", false},
      {"", "", "ja_JP.UTF-8", true},  // empty ones do not count
      {nullptr, "C.UTF-8", "ja_JP.UTF-8", false},
      {"ja_JP.eucJP", "C", "C", true},
      {"en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", false},
  };
  for (const auto& c : cases) {
    const char* values[] = {c.lcAll, c.lcMessages, c.lang};
    for (int i = 0; i < 3; ++i) {
      // The last argument 1 makes setenv replace an existing value. Without it the values of the
      // row before would stay.
      if (values[i]) setenv(names[i], values[i], 1);
      else unsetenv(names[i]);
    }
    // A non-fatal check, so that the loop goes on and the code below that puts the environment
    // back is reached even when a row fails.
    EXPECT_EQ(UserReadsJapanese(), c.japanese)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  // Other tests run in the same process, and the child processes they start inherit these
  // variables, so the environment has to leave this test as it came.
  for (int i = 0; i < 3; ++i) {
    if (saved[i].first) setenv(names[i], saved[i].second.c_str(), 1);
    else unsetenv(names[i]);
  }
}

// The program itself under each locale of messages: the build's message in Japanese where that
// locale begins with "ja", else in English alone.
TEST_F(CliTest, TheProgramSpeaksTheLocaleOfMessages) {
  WriteFile(src / "a.txt", "x");
  const struct {
    // Put into the shell command without quotes, so that two assignments separated by a space
    // reach env as two arguments. An empty string adds nothing.
    const char* locale;  // variables set; the others of the three are unset
    const char* out;
  } cases[] = {
      {"LANG=ja_JP.UTF-8", "完了しました\n"},
      {"LANG=en_US.UTF-8", "completed\n"},
      {"", "completed\n"},
      {"LC_ALL=ja_JP.UTF-8 LANG=C.UTF-8", "完了しました\n"},
      {"LC_MESSAGES=C.UTF-8 LANG=ja_JP.UTF-8", "completed\n"},
  };
  const fs::path printed = tmp.path / "printed.txt";
  for (const auto& c : cases) {
    // The in-process tests set english directly and so skip the step where the program reads its
    // locale; this one starts the program to cover it. env first removes the three variables, so
    // those of the test run cannot decide, and then sets the row's own. The paths are in single
    // quotes for the shell and must not contain one themselves.
    const std::string command = std::string("env -u LC_ALL -u LC_MESSAGES -u LANG ") + c.locale +
                                " '" QRV_QUORVANE "' build --name n --folder '" + src.string() +
                                "' --out '" + (tmp.path / "o.exe").string() + "' --stub '" +
                                stub.string() + "' > '" + printed.string() + "'";
    // system returns 0 when the shell and the program in it both ended with status 0, so a refused
    // build is seen here before the printed text is compared.
    EXPECT_EQ(system(command.c_str()), 0) << c.locale;
    EXPECT_EQ(ReadFile(printed), c.out) << c.locale;
  }
}

TEST_F(CliTest, UnknownCodePageIsBadUsage) {
  // 4242 lies in the range the parser accepts, unlike 0 or 70000, so the refusal comes from the
  // look-up of the page. x.exe does not exist; the usage status shows that the page is checked
  // before the archive is opened.
  EXPECT_EQ(Cli({"list", "x.exe", "--codepage", "4242"}), kExitUsage);
  EXPECT_NE(console.err.find("code page 4242"), std::string::npos) << console.err;
}

// ---- build ----------------------------------------------------------------------------------

TEST_F(CliTest, BuildListVerify) {
  // Three files that are packed, one of them empty and one with a Japanese name, and a folder with
  // a file in it. Without --compress the build writes format 1, which takes the files directly in
  // the folder and leaves the subfolder out.
  WriteFile(src / "a.txt", "hello");
  WriteFile(src / "empty", "");
  WriteFile(src / "はじめに.txt", "読んでください");
  fs::create_directory(src / "sub");
  WriteFile(src / "sub" / "inner.txt", "not packed");
  fs::path out = tmp.path / "out.exe";

  ASSERT_EQ(Build("デモ", out, {"--cmd", "notepad はじめに.txt"}), kExitOk) << console.err;
  EXPECT_EQ(console.out, "完了しました\n");

  // The header holds the texts in code page 932 behind the stub.
  std::string bytes = ReadFile(out);
  const uint32_t h = uint32_t(kStubBytes.size());
  // Guards the pointer arithmetic below, which reads from inside the header without further
  // checks.
  ASSERT_GT(bytes.size(), h + kHeaderSize);
  EXPECT_EQ(bytes.substr(0, h), kStubBytes);
  // The string is made from a pointer, so it ends at the first NUL byte and holds the name without
  // whatever follows it in its field. The command is read the same way at its own offset.
  EXPECT_EQ(std::string(bytes.c_str() + h), "\x83\x66\x83\x82");  // デモ
  EXPECT_EQ(std::string(bytes.c_str() + h + kCommandLineOffset),
            "notepad \x82\xCD\x82\xB6\x82\xDF\x82\xC9.txt");
  // The last four bytes of the archive are the header's offset in little-endian order, here 35,
  // the length of the stub. That is how a reader finds the header behind an extractor of any
  // length.
  EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 4), h);
  // The directory is text in the archive: the size right-aligned in ten columns, a space, then the
  // name in the archive's code page.
  EXPECT_NE(bytes.find("         5 a.txt"), std::string::npos);
  EXPECT_NE(bytes.find(" \x82\xCD\x82\xB6\x82\xDF\x82\xC9.txt"), std::string::npos);

  ASSERT_EQ(Cli({"list", out.string()}), kExitOk) << console.err;
  EXPECT_EQ(console.out.substr(0, console.out.find("         ")),
            "name:      \"デモ\"\n"
            "command:   \"notepad はじめに.txt\"\n"
            "extractor: " + std::to_string(kStubBytes.size()) + " bytes (the header's offset)\n");
  // Three entries and no inner.txt. The Japanese file has 7 characters of 3 bytes each in UTF-8,
  // hence 21; its contents are packed as they are, since only names and texts are converted.
  EXPECT_EQ(EntryLines(console.out), (std::vector<std::string>{"         0 empty", "         5 a.txt",
                                                              "        21 はじめに.txt"}));

  ASSERT_EQ(Cli({"verify", out.string()}), kExitOk) << console.err;
  // 5 + 0 + 21 = 26 bytes; the empty file counts as a file.
  EXPECT_EQ(console.out, out.string() + ": sound archive: 3 files, 26 bytes of data\n");
}

TEST_F(CliTest, LimitsAreCountedInTheArchiveCodePage) {
  WriteFile(src / "a.txt", "x");
  fs::path out = tmp.path / "out.exe";
  auto kana = [](int n) {  // n times ア: 3 bytes in UTF-8, 2 in code page 932
    std::string s;
    for (int i = 0; i < n; ++i) s += "ア";
    return s;
  };
  // Each limit is tried on both sides. For the name, 31 kana and one letter make 31 * 2 + 1 = 63
  // bytes and fit, while 32 kana make 64 and do not. For the command, 63 kana and a letter make
  // 127, and 64 kana make 128. Counting in UTF-8 would refuse both of the lines that fit, with 94
  // and 190 bytes.
  const struct {
    std::string name, cmd;
    int status;
    const char* says;
  } cases[] = {
      {kana(31) + "x", "", kExitOk, "完了しました"},                  // 63 bytes (94 in UTF-8)
      {kana(32), "", kExitFailed, "application name is 64 bytes"},
      {std::string(63, 'n'), std::string(127, 'c'), kExitOk, "完了しました"},
      {std::string(64, 'n'), "", kExitFailed, "application name is 64 bytes"},
      {"", kana(63) + "c", kExitOk, "完了しました"},                  // 127 bytes
      {"", kana(64), kExitFailed, "command line is 128 bytes"},
      {"", std::string(128, 'c'), kExitFailed, "command line is 128 bytes"},
  };
  for (const auto& c : cases) {
    // An archive left by the row before would make the existence check below pass or fail for the
    // wrong run.
    fs::remove(out);
    EXPECT_EQ(Build(c.name, out, {"--cmd", c.cmd}), c.status) << c.says;
    // The success line goes to stdout and a refusal to stderr, so the two are joined and one
    // column serves both kinds of row.
    EXPECT_NE((console.out + console.err).find(c.says), std::string::npos) << console.err;
    // A text too long is refused without leaving an archive; a row that fits leaves one.
    EXPECT_EQ(fs::exists(out), c.status == kExitOk);
  }
  // The loop looks for fragments alone; here the two messages are compared in full, with the code
  // page and the limit they name.
  EXPECT_EQ(Build(std::string(64, 'n'), out), kExitFailed);
  EXPECT_EQ(console.err,
            "the application name is 64 bytes long in code page 932; at most 63 bytes fit\n");
  EXPECT_EQ(Build("n", out, {"--cmd", std::string(128, 'c')}), kExitFailed);
  EXPECT_EQ(console.err,
            "the command line is 128 bytes long in code page 932; at most 127 bytes fit\n");
}

TEST_F(CliTest, TextsTheCodePageCannotHoldAreRefusedByName) {
  WriteFile(src / "a.txt", "x");
  fs::path out = tmp.path / "out.exe";
  // The four bytes are one emoji, which code page 932 has no character for. The message names the
  // text, not an option, and shows it as it was given.
  EXPECT_EQ(Build("smile \xF0\x9F\x98\x80", out), kExitFailed);
  EXPECT_NE(console.err.find("the application name cannot be written in code page 932: smile"),
            std::string::npos) << console.err;
  ASSERT_EQ(Build("ok", out, {"--cmd", "run ①", "--codepage", "932"}), kExitOk) << console.err;
  EXPECT_NE(ReadFile(out).find("run \x87\x40"), std::string::npos) << "① is 87 40 in code page 932";
  // The same kana that fits in code page 932 is refused in 1252, so the check follows --codepage
  // and not the default.
  EXPECT_EQ(Build("ok", out, {"--cmd", "ア", "--codepage", "1252"}), kExitFailed);
  EXPECT_NE(console.err.find("the command line cannot be written in code page 1252: ア"),
            std::string::npos) << console.err;
  // The byte FF occurs in no UTF-8 text. The test asks for a refusal with some message and leaves
  // its wording open.
  EXPECT_EQ(Build("bad \xFF utf-8", out), kExitFailed);
  EXPECT_FALSE(console.err.empty());

  // A file name is the build's own message, with the file.
  WriteFile(src / "smile \xF0\x9F\x98\x80.txt", "x");
  EXPECT_EQ(Build("ok", out), kExitFailed);
  // Unlike the two texts above, the name of a packed file is judged inside the build, so the
  // message is Japanese here and gives the file's full path.
  EXPECT_EQ(console.err, "ファイル名が、アーカイブの文字コードで表せません: " +
                             (src / "smile \xF0\x9F\x98\x80.txt").string() + "\n");
}

// The icon and version texts are checked before anything is written: a text the archive's code
// page cannot hold, a version that is no numbers, an icon file that is none, an extractor image
// that cannot take them. Without --icon and --version-info the image is copied as it is.
TEST_F(CliTest, IconAndVersionRefusalsWriteNothing) {
  WriteFile(src / "a.txt", "x");
  const fs::path out = tmp.path / "out.exe";
  const fs::path ico = tmp.path / "a.ico";
  // The length is given because the bytes begin with a NUL, at which a plain C string would end.
  // The third byte is the type in the header: 2 marks a cursor, where an icon has 1.
  WriteFile(ico, std::string("\0\0\2\0\1\0", 6));  // a cursor's header
  const struct {
    std::vector<std::string> extra;
    // A string instead of a pointer, since two of the rows put paths of the temporary folder into
    // it.
    std::string says;
  } cases[] = {
      {{"--version-info", "ProductName=caf\xC3\xA9"},
       "ProductName cannot be written in code page 932: caf\xC3\xA9"},
      {{"--version-info", "CompanyName=smile \xF0\x9F\x98\x80"},
       "CompanyName cannot be written in code page 932"},
      {{"--version-info", "FileVersion=2.0 beta"},
       "FileVersion must be one to four numbers from 0 to 65535 separated by dots, such as "
       "1.2.3.4: 2.0 beta"},
      {{"--version-info", "ProductVersion=1.2.3.4.5"}, "ProductVersion must be one to four"},
      {{"--icon", (tmp.path / "missing.ico").string()}, "cannot read the icon file: "},
      {{"--icon", ico.string()},
       ico.string() + ": not a usable icon file: the header is not that of an icon file"},
      {{"--version-info", "ProductName=x"},
       "the extractor image cannot take the icon and version block: the extractor image is not "
       "a 32-bit Windows program (PE32)"},
  };
  // The rows go from the texts to the icon file and then to the extractor image. The last row has
  // a text that is fine in itself, so it reaches the image, and the stub of this fixture is no
  // Windows program.
  for (const auto& c : cases) {
    EXPECT_EQ(Build("n", out, c.extra), kExitFailed) << c.says;
    EXPECT_NE(console.err.find(c.says), std::string::npos) << console.err;
    EXPECT_FALSE(fs::exists(out)) << c.says;
  }
  // The very image refused in the last row is accepted when nothing has to be changed in it.
  ASSERT_EQ(Build("n", out), kExitOk) << console.err;
  EXPECT_EQ(ReadFile(out).substr(0, kStubBytes.size()), kStubBytes);
}

TEST_F(CliTest, OtherCodePagesConvertNamesAndTexts) {
  WriteFile(src / "café.txt", "x");
  fs::path out = tmp.path / "out.exe";
  // In code page 1252 é is E9 and à is E0, one byte each, so the name takes 4 bytes in the header
  // where UTF-8 would need 6.
  ASSERT_EQ(Build("Déjà", out, {"--codepage", "1252"}), kExitOk) << console.err;
  std::string bytes = ReadFile(out);
  EXPECT_EQ(std::string(bytes.c_str() + kStubBytes.size()), "D\xE9j\xE0");
  EXPECT_NE(bytes.find(" caf\xE9.txt"), std::string::npos);
  // list converts the archive's bytes with the page it is told, so the page of the build is given
  // again; 932 is the default.
  ASSERT_EQ(Cli({"list", out.string(), "--codepage", "1252"}), kExitOk) << console.err;
  EXPECT_EQ(console.out, "name:      \"Déjà\"\ncommand:   (none)\nextractor: " +
                             std::to_string(kStubBytes.size()) +
                             " bytes (the header's offset)\n         1 café.txt\n");
}

TEST_F(CliTest, BuildWithoutAnyExtractorImage) {
  WriteFile(src / "a.txt", "x");
  fs::path out = tmp.path / "out.exe";
  // No --stub and no built-in image: Cli passes an empty ExtractorImage unless it is given one.
  EXPECT_EQ(Cli({"build", "--name", "n", "--folder", src.string(), "--out", out.string()}),
            kExitFailed);
  EXPECT_NE(console.err.find("no extractor image is available"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  // The built-in image is used when there is one; --stub overrides it.
  const std::string builtIn = "MZ built in";
  // The image is a pointer and a length into builtIn, which therefore has to live until both
  // builds below are done.
  ExtractorImage image{reinterpret_cast<const uint8_t*>(builtIn.data()), uint32_t(builtIn.size())};
  ASSERT_EQ(Cli({"build", "--name", "n", "--folder", src.string(), "--out", out.string()}, image),
            kExitOk) << console.err;
  std::string bytes = ReadFile(out);
  EXPECT_EQ(bytes.substr(0, builtIn.size()), builtIn);
  // The offset in the last four bytes follows the image really used: 11 for this text, where the
  // fixture's stub would give 35.
  EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 4),
            builtIn.size());

  // A --stub that cannot be read ends the build although a built-in image is at hand. Falling back
  // to it would give the user another extractor than the one asked for.
  EXPECT_EQ(Cli({"build", "--name", "n", "--folder", src.string(), "--out", out.string(),
                 "--stub", (tmp.path / "missing.exe").string()}, image),
            kExitFailed);
  EXPECT_NE(console.err.find("cannot read the extractor image"), std::string::npos);
}

TEST_F(CliTest, TheBuildRefusesOurExtractorOfTheOtherFormat) {
  WriteFile(src / "a.txt", "x");
  // Our stubs carry the format they read in the DOS header's reserved bytes at 0x28.
  const auto marked = [](const char* mark) {
    // 2 bytes and 0x3E zeros are 0x40 = 64 bytes, the size of a DOS header. The mark then replaces
    // the 8 bytes from 0x28 on, so it must be 8 characters long or everything behind it would
    // shift.
    std::string image = "MZ" + std::string(0x3E, '\0') + "the rest of the extractor";
    image.replace(0x28, 8, mark);
    return image;
  };
  // The rows cross both marks with both formats. A mark that agrees with the format is accepted,
  // one that disagrees is refused, and everything else counts as somebody else's image, including
  // a third number and the same letters in lower case: the comparison is exact.
  const struct {
    std::string image;
    bool compress;
    int exit;
    std::string err;  // part of the message
  } cases[] = {
      {marked("QRVSTUB1"), true, kExitFailed,
       " is the extractor of format 1, which cannot read the format-2 archive this build writes: "
       "give ostrelz.exe with --stub, or leave --stub out\n"},
      {marked("QRVSTUB2"), false, kExitFailed,
       " is the extractor of format 2, which cannot read the format-1 archive this build writes: "
       "give ostrel.exe with --stub, or leave --stub out\n"},
      {marked("QRVSTUB1"), false, kExitOk, ""},
      {marked("QRVSTUB2"), true, kExitOk, ""},
      // Anyone else's extractor has no mark, or not ours: taken as it is.
      {marked("QRVSTUB3"), true, kExitOk, ""},
      {marked("QRVSTUB3"), false, kExitOk, ""},
      {marked("qrvstub1"), true, kExitOk, ""},
      {kStubBytes, true, kExitOk, ""},
      {kStubBytes, false, kExitOk, ""},
  };
  const fs::path out = tmp.path / "out.exe";
  for (const auto& c : cases) {
    WriteFile(stub, c.image);
    fs::remove(out);
    // --compress is what selects format 2, so this is the one difference between the two kinds of
    // build.
    EXPECT_EQ(Build("n", out, c.compress ? std::vector<std::string>{"--compress"}
                                         : std::vector<std::string>{}),
              c.exit) << c.image.substr(0x28, 8) << " " << c.compress;
    if (c.exit == kExitOk) {
      // The image comes first in the archive and is copied byte for byte, its mark included.
      EXPECT_EQ(ReadFile(out).substr(0, c.image.size()), c.image);
    } else {
      // The message is the path of the stub followed by the row's text, compared in full, so it
      // names the file to replace and the one to give instead.
      EXPECT_EQ(console.err, stub.string() + c.err);
      EXPECT_FALSE(fs::exists(out));
      // Beyond the missing archive, no temporary file of the build may be left in the folder.
      EXPECT_EQ(CountEntries(tmp.path), 3u);  // stub.exe, src, src/a.txt
    }
  }
}

TEST_F(CliTest, BuildMessagesNameTheirFile) {
  fs::path out = tmp.path / "out.exe";
  EXPECT_EQ(Build("n", out), kExitFailed);  // the folder is empty
  EXPECT_EQ(console.err, "対象となるファイルが、存在しません\n");
  WriteFile(src / "a.txt", "x");
  // a.txt is a plain file, so a path that goes on below it cannot be opened. The system's reason
  // is appended to the build's own message.
  EXPECT_EQ(Build("n", src / "a.txt" / "out.exe"), kExitFailed);
  EXPECT_EQ(console.err, "出力ファイルがオープンできません: " +
                             (src / "a.txt" / "out.exe").string() + ": Not a directory\n");
  // Two names that Windows takes for one: both, in English where the user reads no Japanese.
  WriteFile(src / "README.txt", "1");
  WriteFile(src / "readme.TXT", "2");
  english = true;
  EXPECT_EQ(Build("n", out), kExitFailed);
  const std::string a = (src / "README.txt").string(), b = (src / "readme.TXT").string();
  const std::string message = "two file names are one name to Windows: ";
  // Which of the two files is met first depends on the order the file system lists them in, so
  // either order of the paths is accepted.
  EXPECT_TRUE(console.err == message + a + ": " + b + "\n" || console.err == message + b + ": " + a + "\n")
      << console.err;
  EXPECT_FALSE(fs::exists(out));
}

// Every failure the system reports names its file and the system's reason; the build's
// message is in Japanese, or in English alone where the user reads no Japanese.
TEST_F(CliTest, SystemFailuresNameTheFileAndTheSystemsReason) {
  WriteFile(src / "a.txt", "x");
  const std::string t = tmp.path.string();
  const std::string noFile = ": No such file or directory\n";
  // The start of a build line that lacks its folder and its archive; each row adds those two.
  const std::vector<std::string> build = {"build", "--name", "n", "--stub", stub.string()};
  // The rest is taken by value and the common start is put in front, because the command word has
  // to come first. The lambda refers to build, so it is used while that vector is alive.
  auto with = [&build](std::vector<std::string> more) {
    more.insert(more.begin(), build.begin(), build.end());
    return more;
  };
  const struct {
    std::vector<std::string> args;
    bool english;
    // The complete text of stderr. Messages of the command line itself are the same in both
    // languages, as the two missing.qrv rows show; those of the build change with english.
    std::string err;
  } cases[] = {
      {{"list", t + "/missing.exe"}, false, "cannot open the archive: " + t + "/missing.exe" + noFile},
      {{"verify", t}, false, "cannot open the archive: " + t + ": Is a directory\n"},
      {{"extract", t + "/missing.exe", t + "/x"}, false,
       "cannot open the archive: " + t + "/missing.exe" + noFile},
      {{"build", t + "/missing.qrv"}, false, "cannot read the settings file: " + t + "/missing.qrv" + noFile},
      {{"build", t + "/missing.qrv"}, true, "cannot read the settings file: " + t + "/missing.qrv" + noFile},
      {{"build", "--name", "n", "--folder", src.string(), "--out", t + "/o.exe", "--stub", t + "/no.exe"},
       false, "cannot read the extractor image: " + t + "/no.exe" + noFile},
      {with({"--folder", src.string(), "--out", t + "/stub.exe/o.exe"}), false,
       "出力ファイルがオープンできません: " + t + "/stub.exe/o.exe: Not a directory\n"},
      {with({"--folder", src.string(), "--out", t + "/stub.exe/o.exe"}), true,
       "the output file cannot be opened: " + t + "/stub.exe/o.exe: Not a directory\n"},
      {with({"--folder", t + "/none", "--out", t + "/o.exe"}), false,
       "対象となるフォルダが、オープンできません: " + t + "/none" + noFile},
      {with({"--folder", t + "/none", "--out", t + "/o.exe"}), true,
       "the source folder cannot be opened: " + t + "/none" + noFile},
      {with({"--folder", src.string(), "--out", src.string()}), false,
       "出力ファイルがオープンできません: " + src.string() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    english = c.english;
    EXPECT_EQ(Cli(c.args), kExitFailed) << c.err;
    EXPECT_EQ(console.err, c.err);
    EXPECT_EQ(console.out, "");
  }
  // A failure of the build's own (no file to pack) has no reason of the system's.
  fs::remove(src / "a.txt");
  // Here the path and the reason are absent, because no call of the system failed: the folder was
  // opened and held nothing to pack.
  english = true;
  EXPECT_EQ(Cli(with({"--folder", src.string(), "--out", t + "/o.exe"})), kExitFailed);
  EXPECT_EQ(console.err, "the source folder holds no file to pack\n");
  WriteFile(src / "a.txt", "x");
  // The same line succeeds once a file is there again. Its success text is the English one, as
  // english is still set.
  EXPECT_EQ(Cli(with({"--folder", src.string(), "--out", t + "/o.exe"})), kExitOk);
  EXPECT_EQ(console.out, "completed\n");
}

// The program itself (its start included) under a file-size limit of 1 MiB, as `ulimit -f 1024`
// sets it, the signal at its default: its exit status (minus the signal's number where one
// ended it) and what it wrote to stderr, in Japanese alone.
std::pair<int, std::string> RunUnderFileSizeLimit(const std::vector<std::string>& args,
                                                  const fs::path& errFile) {
  // Writes out what stdio still holds before the process is doubled, so that the child does not
  // carry a copy of it.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // An ignored signal stays ignored across execv. Setting the default makes sure that the
    // program meets the signal as it does from a shell, whatever this process has set, and that
    // surviving it is the program's own doing.
    signal(SIGXFSZ, SIG_DFL);
    // Soft and hard limit alike, 1 MiB, so the program cannot raise the limit again.
    const struct rlimit limit = {1 << 20, 1 << 20};
    // Opened afresh and cut to nothing for each run, so the text read afterwards belongs to this
    // run alone.
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Status 126 reports that the preparation failed and 127, below, that the program could not be
    // started. Neither is the failure status the test expects, so such a problem is not taken for
    // a refusal. _exit leaves at once, without running the parent's exit handlers or destructors
    // in the child.
    if (err < 0 || dup2(err, 2) < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    // execv wants an array of char pointers that ends with a null pointer, hence the casts and the
    // last push_back. The first element is the program's own path by convention.
    std::vector<char*> argv{const_cast<char*>(QRV_QUORVANE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QRV_QUORVANE, argv.data());
    _exit(127);
  }
  int status = 0;
  // -1000 lies outside both ranges of a real result, 0 to 255 for a status and small negative
  // numbers for a signal.
  if (child < 0 || waitpid(child, &status, 0) != child) return {-1000, ""};
  // A program ended by the signal gives a negative number here, so the test can tell it from one
  // that noticed the failed write and reported it.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), ReadFile(errFile)};
}

TEST_F(CliTest, AFileSizeLimitFailsAsAFullDiskDoes) {
  // The constant seed gives the same noise in each run. Random bytes do not compress, so 3 MiB of
  // them exceed the limit of 1 MiB in either format.
  std::mt19937 rng(9);
  std::string large(3 << 20, '\0');  // no compression makes it fit under the limit
  for (char& c : large) c = char(rng());
  WriteFile(src / "small.txt", "small");
  WriteFile(src / "large.bin", large);
  const fs::path one = tmp.path / "one.exe", two = tmp.path / "two.exe", out = tmp.path / "out";
  // Both archives are built in this process, where no limit is set, to have something to extract
  // under the limit. The second one is of format 2, stored.
  ASSERT_EQ(Build("n", one), kExitOk);
  ASSERT_EQ(Build("n", two, {"--compress=0"}), kExitOk);
  fs::create_directory(out);
  const std::vector<std::string> build = {"build", "--name", "n", "--folder", src.string(),
                                          "--out", (out / "a.exe").string(), "--stub",
                                          stub.string()};
  std::vector<std::string> build2 = build;
  build2.push_back("--compress=0");
  // The start of the expected message for both builds; the loop adds the system's reason, which
  // must be the one for a file that is too large.
  const std::string cannotBuild = "出力ファイルに書き込めません: " + (out / "a.exe").string();
  const struct {
    std::vector<std::string> args;
    std::string err;
    fs::path folder;  // what it writes into, nothing of it left but the small file
  } cases[] = {
      {build, cannotBuild, out},
      {build2, cannotBuild, out},
      {{"extract", one.string(), (out / "x1").string()},
       "cannot write the file: " + (out / "x1" / "large.bin").string(), out / "x1"},
      {{"extract", two.string(), (out / "x2").string()},
       "cannot write the file: " + (out / "x2" / "large.bin").string(), out / "x2"},
  };
  for (const auto& c : cases) {
    const std::pair<int, std::string> run = RunUnderFileSizeLimit(c.args, tmp.path / "err.txt");
    EXPECT_EQ(run.first, kExitFailed) << c.err;
    EXPECT_EQ(run.second, c.err + ": File too large\n");
    // What was being written when the limit struck must be gone: neither a.exe nor large.bin nor a
    // temporary file may be in the folder. small.txt may stay, since it was complete, and x1 and
    // x2 are the targets of the extract rows.
    for (const auto& e : fs::directory_iterator(c.folder)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "small.txt" || name == "x1" || name == "x2") << c.err << ": " << name;
    }
  }
}

// A settings file's paths are relative as the window program takes them (the archive inside
// the source folder), but a message names them as the user can reach them from where the
// command started.
TEST_F(CliTest, MessagesNamePathsAsTheUserCanUseThem) {
  WriteFile(src / "a.txt", "x");
  // The command lines below use relative paths, and those count from the working directory.
  fs::current_path(tmp.path);
  // The lines of a settings file are the name, the folder, the archive and the command. The
  // archive is taken from inside src, so "../s.qrv/out.exe" leads to a path below the settings
  // file itself, a plain file, and cannot be opened.
  WriteFile(tmp.path / "s.qrv", "n\r\nsrc\r\n../s.qrv/out.exe\r\n\r\n");
  EXPECT_EQ(Cli({"build", "s.qrv", "--stub", "stub.exe"}), kExitFailed);
  EXPECT_EQ(console.err, "出力ファイルがオープンできません: " + src.string() +
                             "/../s.qrv/out.exe: Not a directory\n");
  fs::current_path(tmp.path);
  WriteFile(tmp.path / "s.qrv", "n\r\nnone\r\nout.exe\r\n\r\n");
  EXPECT_EQ(Cli({"build", "s.qrv", "--stub", "stub.exe"}), kExitFailed);
  // The folder is shown as it stands in the settings file, because that relative path is already
  // right from where the command was started.
  EXPECT_EQ(console.err, "対象となるフォルダが、オープンできません: none: No such file or directory\n");
  // A file of the source folder is named with the folder's path.
  fs::current_path(tmp.path);
  // CON is a device name on Windows, so a file called that could not be unpacked there, although
  // this host can create it.
  WriteFile(src / "CON", "x");
  EXPECT_EQ(Cli({"build", "--name", "n", "--folder", "src", "--out", "o.exe", "--stub", "stub.exe"}),
            kExitFailed);
  EXPECT_EQ(console.err, "ファイル名が、アーカイブに格納できない名前です: " + (src / "CON").string() + "\n");
}

TEST_F(CliTest, RelativePathsOnTheCommandLineMeanTheCallersFolder) {
  WriteFile(src / "a.txt", "x");
  fs::current_path(tmp.path);  // a build leaves the working directory at its source folder
  int status = Cli({"build", "--name", "n", "--folder", "src", "--out", "rel.exe",
                    "--stub", "stub.exe"});
  ASSERT_EQ(status, kExitOk) << console.err;
  // Next to src and not inside it: an --out on the command line counts from the caller's folder,
  // while a relative archive in a settings file counts from the source folder.
  EXPECT_TRUE(fs::exists(tmp.path / "rel.exe"));
  EXPECT_FALSE(fs::exists(src / "rel.exe"));
}

TEST_F(CliTest, BuildFromSettingsFile) {
  WriteFile(src / "a.txt", "abc");
  fs::path out = tmp.path / "デモ.exe";
  // The file's bytes are in the archive's code page: デモ, the folder, the archive, the command.
  std::string folder = src.string(), archive = tmp.path.string() + "/\x83\x66\x83\x82.exe";
  // The command at the end has no line end behind it and is still read as the fourth value.
  WriteFile(tmp.path / "s.qrv", "\x83\x66\x83\x82\r\n" + folder + "\r\n" + archive + "\r\nsetup.exe");
  ASSERT_EQ(Cli({"build", (tmp.path / "s.qrv").string(), "--stub", stub.string()}), kExitOk)
      << console.err;
  std::string bytes = ReadFile(out);
  // The file gives the archive's name as the bytes 83 66 83 82, while the file on disk is looked
  // for under its UTF-8 name. Taking the bytes unconverted would create a file of another name and
  // leave this one missing.
  ASSERT_FALSE(bytes.empty()) << "the archive path was taken from code page 932";
  EXPECT_EQ(std::string(bytes.c_str() + kStubBytes.size()), "\x83\x66\x83\x82");
  EXPECT_EQ(std::string(bytes.c_str() + kStubBytes.size() + kCommandLineOffset), "setup.exe");

  // A name of 64 bytes in the file fails the limit like one on the command line.
  WriteFile(tmp.path / "long.qrv", std::string(64, 'n') + "\r\n" + folder + "\r\n" + archive + "\r\n");
  // The limit is applied after the file has been read, to the same bytes a --name would give.
  EXPECT_EQ(Cli({"build", (tmp.path / "long.qrv").string(), "--stub", stub.string()}), kExitFailed);
  EXPECT_NE(console.err.find("64 bytes"), std::string::npos);

  EXPECT_EQ(Cli({"build", (tmp.path / "none.qrv").string(), "--stub", stub.string()}), kExitFailed);
  EXPECT_NE(console.err.find("cannot read the settings file"), std::string::npos);

  // A value with a NUL, and a file of no value, are refused naming the file (and the line);
  // nothing is built.
  fs::remove(out);
  const struct {
    const char* file;
    // Lengths are given where the text holds a NUL: "a", NUL, "b" and the line end are 5 bytes,
    // and the second literal has 10. Without them the strings would end at the NUL and the rows
    // would test nothing.
    std::string bytes;
    // Follows the path in the message. The line number is given for a bad value, counted from 1; a
    // file without any value has no line to name.
    std::string says;
  } refused[] = {
      {"nul-name.qrv", std::string("a\0b\r\n", 5) + folder + "\r\n" + archive + "\r\nrun\r\n",
       ", line 1: a value of the settings file holds a NUL byte\n"},
      {"nul-cmd.qrv", "n\r\n" + folder + "\r\n" + archive + std::string("\r\nrun\0me\r\n", 10),
       ", line 4: a value of the settings file holds a NUL byte\n"},
      {"empty.qrv", "", " holds no settings: it is empty or nothing but line ends\n"},
      {"cr.qrv", "\r\r\n", " holds no settings: it is empty or nothing but line ends\n"},
  };
  for (const auto& r : refused) {
    WriteFile(tmp.path / r.file, r.bytes);
    EXPECT_EQ(Cli({"build", (tmp.path / r.file).string(), "--stub", stub.string()}), kExitFailed)
        << r.file;
    EXPECT_EQ(console.err, (tmp.path / r.file).string() + r.says);
    EXPECT_FALSE(fs::exists(out)) << r.file;
  }
  // --wait with a file that names no command (or blanks): known once the file is read.
  for (const char* cmd : {"", " \t "}) {
    // A command of nothing but blanks counts as none, so it is refused like the empty one.
    WriteFile(tmp.path / "wait.qrv", "n\r\n" + folder + "\r\n" + archive + "\r\n" + cmd + "\r\n");
    // On the command line alone the same mistake is bad usage. Here it is an ordinary failure,
    // because the command is known only after the file has been read.
    EXPECT_EQ(Cli({"build", (tmp.path / "wait.qrv").string(), "--stub", stub.string(), "--compress",
                   "--wait"}),
              kExitFailed);
    EXPECT_EQ(console.err, "--wait needs a command: an archive that waits must have a command to "
                           "wait for\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

// The command line's build never moves its working directory: a settings file's relative
// archive is taken inside the source folder, and a failure names it from where the command ran.
TEST_F(CliTest, BuildLeavesTheWorkingDirectoryWhereItWas) {
  WriteFile(src / "a.txt", "abc");
  const fs::path start = fs::current_path();
  WriteFile(tmp.path / "rel.qrv", "n\r\n" + src.string() + "\r\nrel.exe\r\nrun\r\n");
  const std::vector<std::string> args = {"build", (tmp.path / "rel.qrv").string(), "--stub", stub.string()};
  ASSERT_EQ(Cli(args), kExitOk) << console.err;
  // The archive lands in the source folder, and the next line checks that it is not also in the
  // folder the command ran in.
  EXPECT_TRUE(fs::exists(src / "rel.exe"));
  EXPECT_FALSE(fs::exists(start / "rel.exe"));
  EXPECT_EQ(fs::current_path(), start);

  fs::remove(src / "rel.exe");
  // A folder under the archive's name makes the second build fail when it opens its output. The
  // working directory has to be unchanged after a failed build too.
  fs::create_directory(src / "rel.exe");
  EXPECT_EQ(Cli(args), kExitFailed);
  EXPECT_NE(console.err.find(": " + (src / "rel.exe").string() + ":"), std::string::npos) << console.err;
  EXPECT_EQ(fs::current_path(), start);
}

TEST_F(CliTest, ProgressOnlyOnATerminalAndOnlyForLargeBuilds) {
  // 1,000 files of one byte are very little data, so it is the number of files that makes this
  // build large enough for progress. The 1,000 bytes are shown as 1 KiB.
  for (int i = 0; i < 1000; ++i) WriteFile(src / ("f" + std::to_string(i)), "x");
  fs::path out = tmp.path / "out.exe";
  ASSERT_EQ(Build("n", out), kExitOk) << console.err;
  // The console is no terminal yet. Progress written to a file or a pipe would fill it with
  // repeated lines.
  EXPECT_EQ(console.err, "");
  terminal = true;
  ASSERT_EQ(Build("n", out), kExitOk) << console.err;
  EXPECT_NE(console.err.find("100% of 1 KiB"), std::string::npos) << console.err;
  // Progress ends with a line end, so that whatever is printed next starts on a line of its own.
  EXPECT_EQ(console.err.back(), '\n');
  // The extraction of those 1,000 files shows it the same way, and only on a terminal.
  ASSERT_EQ(Cli({"extract", out.string(), (tmp.path / "x1").string()}), kExitOk) << console.err;
  EXPECT_NE(console.err.find("100% of 1 KiB"), std::string::npos) << console.err;
  EXPECT_EQ(console.err.back(), '\n');
  // The archive is the same as before and only the terminal is gone, so the silence is not due to
  // the number of files.
  terminal = false;
  ASSERT_EQ(Cli({"extract", out.string(), (tmp.path / "x2").string()}), kExitOk) << console.err;
  EXPECT_EQ(console.err, "");
  terminal = true;
  for (const char* quiet : {"-q", "--quiet"}) {
    ASSERT_EQ(Build("n", out, {quiet}), kExitOk) << console.err;
    // terminal is on again, so it is the option that silences the run, and it takes the success
    // line with it.
    EXPECT_EQ(console.err, "") << quiet;
    EXPECT_EQ(console.out, "") << quiet;
  }
  // Quiet, the extraction shows neither progress nor its success line.
  ASSERT_EQ(Cli({"extract", out.string(), (tmp.path / "x3").string(), "-q"}), kExitOk) << console.err;
  EXPECT_EQ(console.err, "");
  EXPECT_EQ(console.out, "");
  // Starts again with a single file while terminal stays on, to show that a small build prints no
  // progress even there.
  fs::remove_all(src);
  fs::create_directory(src);
  WriteFile(src / "small", "x");
  ASSERT_EQ(Build("n", out), kExitOk) << console.err;
  EXPECT_EQ(console.err, "");
}

// Whatever the build leaves out of the folder it names on stderr, one line each and after 20
// their count, and it still builds.
TEST_F(CliTest, BuildNamesWhatItLeavesOut) {
  WriteFile(src / "a.txt", "a");
  WriteFile(tmp.path / "target.txt", "linked");
  fs::create_symlink(tmp.path / "target.txt", src / "to-file");  // packed as a plain file
  fs::create_directory(src / "sub");
  fs::create_directory_symlink(tmp.path, src / "to-folder");
  // A named pipe without a writer would block whoever opened it for reading, so the build has to
  // recognise it by its kind instead of opening it.
  ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0600), 0);
  fs::path out = tmp.path / "out.exe";
  ASSERT_EQ(Build("n", out), kExitOk) << console.err;
  EXPECT_EQ(console.out, "完了しました\n");
  std::vector<std::string> lines;
  std::istringstream err(console.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // The lines come in the order of the directory, which depends on the file system; sorting makes
  // the comparison possible.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"left out: " + (src / "pipe").string() + " (a special file)",
                                             "left out: " + (src / "sub").string() + " (a folder)",
                                             "left out: " + (src / "to-folder").string() + " (a link)"}));
  ASSERT_EQ(Cli({"list", out.string()}), kExitOk);
  // to-file is in the archive with the 6 bytes of the file it points to.
  EXPECT_EQ(EntryLines(console.out), (std::vector<std::string>{"         1 a.txt", "         6 to-file"}));

  // -q keeps them: they tell what the archive lacks.
  for (int i = 0; i < 22; ++i) fs::create_directory(src / ("d" + std::to_string(i)));
  // The 22 new folders join the pipe, the first folder and the link to a folder: 25 things are
  // left out.
  ASSERT_EQ(Build("n", out, {"-q"}), kExitOk) << console.err;
  EXPECT_EQ(console.out, "");
  lines.clear();
  std::istringstream more(console.err);
  for (std::string line; std::getline(more, line);) lines.push_back(line);
  // 20 lines with a name and one with the rest, 25 - 20 = 5. Which 20 are named depends on the
  // directory's order, so only the start of each line is checked.
  ASSERT_EQ(lines.size(), 21u) << console.err;
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(lines[i].rfind("left out: " + src.string() + "/", 0), 0u) << lines[i];
  EXPECT_EQ(lines[20], "left out: 5 more");
}

TEST_F(CliTest, ExtractQuietWritesNoSuccessLine) {
  WriteFile(src / "a.txt", "a");
  fs::path out = tmp.path / "out.exe";
  ASSERT_EQ(Build("n", out), kExitOk) << console.err;
  // The option stands in front of the two arguments here, while other tests put it behind them.
  ASSERT_EQ(Cli({"extract", "-q", out.string(), (tmp.path / "x").string()}), kExitOk) << console.err;
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "");
  EXPECT_EQ(ReadFile(tmp.path / "x" / "a.txt"), "a");
  // Errors are still said.
  EXPECT_EQ(Cli({"extract", "-q", (tmp.path / "none.exe").string(), (tmp.path / "x").string()}),
            kExitFailed);
  EXPECT_NE(console.err.find("cannot open the archive"), std::string::npos);
}

// ---- archives written by hand: damaged and hostile ones -------------------------------------

// stub + header + directory + data + trailer, with names as given (bytes of the code page).
std::string HandMadeArchive(const std::vector<PackedFile>& entries,
                            const std::string& appName = "hand", const std::string& cmd = "") {
  // Entries, names and texts go into the archive unchecked and in the order given. That yields
  // archives the build command refuses to write, such as ones with clashing names or with bytes
  // that are no text.
  const std::vector<uint8_t> bytes = testing_files::ArchiveBytes(
      std::vector<uint8_t>(kStubBytes.begin(), kStubBytes.end()), entries, appName, cmd);
  return std::string(bytes.begin(), bytes.end());
}

// list shows what the archive does when run, before its entries: the texts quoted (so that an
// empty command, shown as "(none)", is told from one of that name), control characters escaped.
TEST_F(CliTest, ListShowsWhatTheArchiveRuns) {
  const std::string h = std::to_string(kStubBytes.size());
  // For each archive the two stored texts, then the two as the plain listing shows them, quotes
  // included, then the two as JSON.
  const struct {
    std::string appName, cmd;
    std::string name, command;  // as shown
    std::string jsonName, jsonCommand;
  } cases[] = {
      {"hand", "", "\"hand\"", "(none)", "\"hand\"", "\"\""},
      {"", "(none)", "(none)", "\"(none)\"", "\"\"", "\"(none)\""},
      {"\x83\x66\x83\x82", "setup.exe \"a b\" \\x", "\"デモ\"", "\"setup.exe \"a b\" \\x\"", "\"デモ\"",
       "\"setup.exe \\\"a b\\\" \\\\x\""},
      // A carriage return would let the rest of the line cover what runs.
      {"n", "evil.exe\rnotepad.exe", "\"n\"", "\"evil.exe\\x0Dnotepad.exe\"", "\"n\"",
       "\"evil.exe\\u000Dnotepad.exe\""},
      // Bytes that are no text of code page 932, by their bytes.
      {"a\x85\x40", "", "\"a\\x85@\"", "(none)", "\"a\\\\x85@\"", "\"\""},
  };
  fs::path archive = tmp.path / "hand.exe";
  for (const auto& c : cases) {
    // b.txt is stored before a.txt, and the listing must keep that order instead of sorting.
    WriteFile(archive, HandMadeArchive({{"b.txt", "bb"}, {"a.txt", "a"}}, c.appName, c.cmd));
    ASSERT_EQ(Cli({"list", archive.string()}), kExitOk) << console.err;
    // The text form puts quotes around a value but leaves quotes inside it alone. An empty value
    // is the word (none) without quotes, which differs from a value that consists of that word.
    EXPECT_EQ(console.out, "name:      " + c.name + "\ncommand:   " + c.command + "\nextractor: " + h +
                               " bytes (the header's offset)\n         2 b.txt\n         1 a.txt\n");
    ASSERT_EQ(Cli({"list", "--json", archive.string()}), kExitOk) << console.err;
    EXPECT_EQ(console.out, "{\"name\": " + c.jsonName + ", \"command\": " + c.jsonCommand +
                               ", \"headerOffset\": " + h +
                               ", \"entries\": [{\"name\": \"b.txt\", \"size\": 2}, "
                               "{\"name\": \"a.txt\", \"size\": 1}]}\n");
  }
  // Names in JSON are UTF-8.
  WriteFile(archive, HandMadeArchive({{"\x82\xCD\x82\xB6\x82\xDF\x82\xC9.txt", ""}}));
  ASSERT_EQ(Cli({"list", "--json", archive.string()}), kExitOk) << console.err;
  EXPECT_NE(console.out.find("[{\"name\": \"はじめに.txt\", \"size\": 0}]"), std::string::npos)
      << console.out;
}

// list shows every character that does not print as itself escaped, in the paths, the name and
// the command, in both formats, as text and as JSON: a C1 control such as U+009B (CSI to a
// terminal that takes 8-bit controls) or a bidirectional override would otherwise move the
// cursor or turn round what follows it. Format 1's bytes are taken after their conversion.
TEST_F(CliTest, ListEscapesEveryCharacterThatDoesNotPrint) {
  const struct {
    const char* what;
    uint32_t codePage;  // format 1 in this code page, the text its bytes; 0: format 2, UTF-8
    // The literals are split, as in "a\x7F" "b", because a hex escape takes every hex digit that
    // follows and b is one; written in one piece, the escape would swallow it.
    std::string text, shown, json;
  } cases[] = {
      {"DEL", 0, "a\x7F" "b", "a\\x7Fb", "a\\u007Fb"},
      {"C1 control CSI", 0, "a\xC2\x9B" "b", "a<U+009B>b", "a\\u009Bb"},
      {"C1 control NEL", 0, "a\xC2\x85" "b", "a<U+0085>b", "a\\u0085b"},
      {"soft hyphen", 0, "a\xC2\xAD" "b", "a<U+00AD>b", "a\\u00ADb"},
      {"zero-width space", 0, "a\xE2\x80\x8B" "b", "a<U+200B>b", "a\\u200Bb"},
      {"right-to-left override", 0, "a\xE2\x80\xAE" "b", "a<U+202E>b", "a\\u202Eb"},
      {"first strong isolate", 0, "a\xE2\x81\xA8" "b", "a<U+2068>b", "a\\u2068b"},
      {"line separator", 0, "a\xE2\x80\xA8" "b", "a<U+2028>b", "a\\u2028b"},
      {"byte order mark", 0, "\xEF\xBB\xBF" "b", "<U+FEFF>b", "\\uFEFFb"},
      {"unassigned", 0, "a\xCD\xB8" "b", "a<U+0378>b", "a\\u0378b"},
      {"noncharacter", 0, "a\xEF\xBF\xBF" "b", "a<U+FFFF>b", "a\\uFFFFb"},
      {"tag, above the BMP", 0, "a\xF3\xA0\x80\x81" "b", "a<U+E0001>b", "a\\uDB40\\uDC01b"},
      // Printed: accents, CJK, emoji, the ideographic space, private use, a combining accent.
      {"characters", 0, "café 日本 😀\xE3\x80\x80\xEE\x80\x80" "e\xCC\x81",
       "café 日本 😀\xE3\x80\x80\xEE\x80\x80" "e\xCC\x81",
       "café 日本 😀\xE3\x80\x80\xEE\x80\x80" "e\xCC\x81"},
      {"DEL in code page 932", 932, "a\x7F" "b", "a\\x7Fb", "a\\u007Fb"},
      {"left-to-right mark in code page 1255", 1255, "a\xFD" "b", "a<U+200E>b", "a\\u200Eb"},
      {"characters in code page 932", 932, "\x83\x5C\x83\x74\x83\x67", "ソフト", "ソフト"},
  };
  const fs::path archive = tmp.path / "unprinted.exe";
  // JSON needs two escapes for a character above U+FFFF. For U+E0001, subtracting 10000 hex leaves
  // D0001; its upper ten bits, 340, added to D800 give DB40, and its lower ten, 1, added to DC00
  // give DC01.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> listed = {"list", archive.string()};
    if (c.codePage == 0) {
      // The source is emptied in each round, so the archive holds the one file of this row.
      fs::remove_all(src);
      fs::create_directory(src);
      WriteFile(src / ("x" + c.text), "1");
      // The same text serves as name, command and part of a file name, so all three places are
      // checked in one listing. --compress=0 selects format 2, whose texts are UTF-8.
      ASSERT_EQ(Build(c.text, archive, {"--cmd", c.text, "--compress=0"}), kExitOk) << console.err;
    } else {
      // Format 1 is put together by hand so that its bytes are exactly the row's, without a
      // conversion in between. list then has to be told the code page.
      WriteFile(archive, HandMadeArchive({{"x" + c.text, "1"}}, c.text, c.text));
      listed.insert(listed.end(), {"--codepage", std::to_string(c.codePage)});
    }
    ASSERT_EQ(Cli(listed), kExitOk) << console.err;
    EXPECT_NE(console.out.find("name:      \"" + c.shown + "\"\ncommand:   \"" + c.shown + "\"\n"),
              std::string::npos) << console.out;
    EXPECT_NE(console.out.find(" x" + c.shown + "\n"), std::string::npos) << console.out;
    // Inserted behind the command word, so the same vector runs again as the JSON listing.
    listed.insert(listed.begin() + 1, "--json");
    ASSERT_EQ(Cli(listed), kExitOk) << console.err;
    const std::string json = "\"" + c.json + "\"";
    EXPECT_NE(console.out.find("\"name\": " + json + ", \"command\": " + json), std::string::npos)
        << console.out;
    EXPECT_NE(console.out.find("{\"name\": \"x" + c.json + "\""), std::string::npos) << console.out;
  }
}

TEST_F(CliTest, DamagedArchivesAreRefusedByEveryCommand) {
  const std::string good = HandMadeArchive({{"a.txt", "hello"}, {"b.txt", "world"}});
  std::string noTag = good;
  // The last four bytes are the header's offset, so the eighth byte from the end lies in front of
  // them, in the tag that marks the file as an archive.
  noTag[noTag.size() - 8] = 'X';
  std::string longer = good;
  // Index 9 of the first directory line is the last of the ten columns of a.txt's size. Changing 5
  // to 6 makes the sizes add up to 11 while the archive holds 10 bytes of data.
  longer[kStubBytes.size() + kHeaderSize + 9] = '6';  // a.txt claims 6 bytes
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 1)},
      {"appended byte", good + "x"},
      {"no tag", noTag},
      {"sizes past the data", longer},
      {"empty file", ""},
      {"unsafe name", HandMadeArchive({{"a.txt", "x"}, {"..", "y"}})},
      // list would show 128 bytes where the extractor runs 127.
      {"command without its NUL", good.substr(0, kStubBytes.size() + kCommandLineOffset) +
                                      std::string(kCommandLineSize, 'C') +
                                      good.substr(kStubBytes.size() + kEntryCountOffset)},
      {"names Windows takes for one", HandMadeArchive({{"a.txt", "x"}, {"b", ""}, {"A.TXT", "y"}})},
  };
  fs::path archive = tmp.path / "bad.exe";
  for (const auto& c : cases) {
    WriteFile(archive, c.bytes);
    // Both commands must refuse with the archive's path and a reason, and list must print nothing:
    // a header shown before the damage was noticed would look like a result.
    for (const char* command : {"list", "verify"}) {
      EXPECT_EQ(Cli({command, archive.string()}), kExitFailed) << c.what << " " << command;
      EXPECT_NE(console.err.find(archive.string() + ": damaged archive: "), std::string::npos)
          << c.what << ": " << console.err;
      EXPECT_EQ(console.out, "") << c.what;
    }
  }
  // The archive the rows were made from passes, so each refusal above is due to the change and not
  // to the hand-made bytes.
  WriteFile(archive, good);
  EXPECT_EQ(Cli({"verify", archive.string()}), kExitOk) << console.err;
  EXPECT_EQ(Cli({"verify", (tmp.path / "missing.exe").string()}), kExitFailed);
  EXPECT_NE(console.err.find("cannot open the archive"), std::string::npos);
}

TEST_F(CliTest, NamesThatAreNoTextAreRefusedByEveryCommandAlike) {
  // The three names fail at two stages. FF and 80 cannot begin a character of code page 932 and
  // are stopped by the check of the name. 85 40 has the form of a two-byte character, passes that
  // check and fails when it is converted.
  const struct {
    const char* name;
    std::string reason;
  } cases[] = {
      // no character of code page 932 at all: the name check itself refuses it
      {"a\xFF.txt", "damaged archive: directory entry has an unsafe file name"},
      {"\x80", "damaged archive: directory entry has an unsafe file name"},
      // whole characters by their bytes, but none that code page 932 assigns
      {"a\x85\x40.txt", "the entry name is not valid text in code page 932: a\\x85@.txt"},
  };
  fs::path archive = tmp.path / "notext.exe";
  fs::path dir = tmp.path / "out";
  for (const auto& c : cases) {
    WriteFile(archive, HandMadeArchive({{"first.txt", "ok"}, {c.name, "x"}}));
    // All three commands get the same archive and must give the same reason, so an archive that
    // verify accepts is not refused by extract over its names.
    for (std::vector<std::string> args : {std::vector<std::string>{"list", archive.string()},
                                          {"verify", archive.string()},
                                          {"extract", archive.string(), dir.string()}}) {
      EXPECT_EQ(Cli(args), kExitFailed) << args[0] << " " << c.reason;
      EXPECT_NE(console.err.find(c.reason), std::string::npos) << args[0] << ": " << console.err;
      EXPECT_EQ(console.out, "") << args[0];
      // The entry in front is sound, yet the target folder is not even created: the names are all
      // converted before the first write.
      EXPECT_FALSE(fs::exists(dir)) << args[0];
    }
  }
}

TEST_F(CliTest, ExtractRefusesANameTheFileSystemCannotHoldBeforeWritingAnything) {
  // 100 double-byte characters: a name Windows takes, but 300 bytes in UTF-8, past NAME_MAX.
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "\x82\xA0";  // あ
  fs::path archive = tmp.path / "long.exe";
  WriteFile(archive, HandMadeArchive({{"first.txt", "ok"}, {longName, "x"}}));
  fs::path dir = tmp.path / "out";
  // verify accepts the archive, since nothing in it is damaged. Only extract has to do with the
  // limits of this host's file system, 255 bytes for a name.
  EXPECT_EQ(Cli({"verify", archive.string()}), kExitOk) << console.err;
  EXPECT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitFailed);
  std::string local;
  for (int i = 0; i < 100; ++i) local += "あ";
  // The path in the message is the converted one, 100 characters of 3 bytes each.
  EXPECT_EQ(console.err, "the file's path is too long for this system: " + (dir / local).string() + "\n");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(CliTest, CountsInMessagesAgreeWithTheirNumber) {
  // The sizes 1, 0 and 2 cover the singular and both kinds of plural: zero takes the plural as
  // well. The number of files and the number of bytes are worded independently.
  const struct {
    std::vector<PackedFile> files;
    const char* sound;
    const char* extracted;
  } cases[] = {
      {{{"a", "x"}}, "1 file, 1 byte of data", "1 file extracted"},
      {{{"a", ""}}, "1 file, 0 bytes of data", "1 file extracted"},
      {{{"a", "x"}, {"b", "y"}}, "2 files, 2 bytes of data", "2 files extracted"},
  };
  fs::path archive = tmp.path / "count.exe";
  for (const auto& c : cases) {
    WriteFile(archive, HandMadeArchive(c.files));
    ASSERT_EQ(Cli({"verify", archive.string()}), kExitOk) << console.err;
    EXPECT_EQ(console.out, archive.string() + ": sound archive: " + c.sound + "\n");
    fs::path dir = tmp.path / "count";
    ASSERT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitOk) << console.err;
    EXPECT_EQ(console.out, std::string(c.extracted) + " into " + dir.string() + "\n");
    fs::remove_all(dir);
  }
}

TEST_F(CliTest, ExtractWritesEveryFileByteForByte) {
  // The sizes 65536 and 65537 lie on and just past 64 KiB, where a copy in blocks could drop or
  // repeat the rest. ソ is 83 5C in code page 932, and 5C alone is a backslash, so a check for
  // separators that went byte by byte would split that name.
  const std::vector<PackedFile> files = {
      {"empty", ""},
      {"one", "1"},
      {"piece", std::string(65536, 'p')},
      {"piece and one", std::string(65536, 'q') + "r"},
      {"\x82\xCD\x82\xB6\x82\xDF\x82\xC9.txt", "はじめに"},  // はじめに.txt
      {"\x83\x5C\x83\x74\x83\x67.txt", "ソ has 5C as its second byte"},  // ソフト.txt
  };
  fs::path archive = tmp.path / "good.exe";
  WriteFile(archive, HandMadeArchive(files));
  // Neither new nor new/folder exists; extract makes both.
  fs::path dir = tmp.path / "new" / "folder";
  ASSERT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitOk) << console.err;
  EXPECT_EQ(console.out, "6 files extracted into " + dir.string() + "\n");
  // The expected names on disk, index by index the same order as files, with the last two
  // converted to UTF-8.
  const char* local[] = {"empty", "one", "piece", "piece and one", "はじめに.txt", "ソフト.txt"};
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(ReadFile(dir / local[i]), files[i].data) << local[i];
  }
  // As many entries as files, so no temporary file is left beside them.
  EXPECT_EQ(CountEntries(dir), files.size());

  // A second run replaces the same names and leaves other files alone.
  WriteFile(dir / "one", "changed");
  WriteFile(dir / "mine", "kept");
  ASSERT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitOk) << console.err;
  EXPECT_EQ(ReadFile(dir / "one"), "1");
  EXPECT_EQ(ReadFile(dir / "mine"), "kept");
}

// Sets a path's time of last write, not following a link.
void SetTime(const fs::path& path, int64_t seconds, long nanoseconds = 0) {
  // The first element belongs to the access time, and UTIME_OMIT leaves that as it is; the second
  // is the time of last write.
  struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
  // A failed ASSERT ends this helper only. The test that called it is marked as failed but goes
  // on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct stat StatOf(const fs::path& path) {
  // Filled with zeros first, so a path that cannot be read gives a defined result beside the
  // failed check. lstat reports on a link itself and not on its target.
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(CliTest, SourceDateEpochGivesTheSameBytesWhateverTheFilesTimes) {
  WriteFile(src / "a.txt", "a");
  fs::create_directories(src / "sub");
  WriteFile(src / "sub" / "b.txt", "b");
  const fs::path out = tmp.path / "out.exe";
  std::string built[3];
  // The first two builds see different times, 1800000000 and 1900000001, both later than the
  // 1700000000 of SOURCE_DATE_EPOCH, so both are lowered to it and the bytes agree. The third has
  // no such bound and keeps 1900000002.
  const int64_t times[3] = {1800000000, 1900000000, 1900000000};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The folder sub is included because format 2 records the times of folders too; left alone,
    // its time could make the builds differ.
    for (const char* path : {"a.txt", "sub/b.txt", "sub"}) SetTime(src / path, times[i] + i);
    sourceDateEpoch = i < 2 ? "1700000000" : nullptr;
    ASSERT_EQ(Build("n", out, {"--compress"}), kExitOk) << console.err;
    built[i] = ReadFile(out);
  }
  // Compared as a condition, so that a failure does not print two whole archives.
  EXPECT_TRUE(built[0] == built[1]);
  EXPECT_FALSE(built[1] == built[2]);  // the times as they are
  // --mtime before SOURCE_DATE_EPOCH; an earlier time stays as it is.
  SetTime(src / "a.txt", 1500000000);
  sourceDateEpoch = "1700000000";
  ASSERT_EQ(Build("n", out, {"--compress", "--mtime", "1600000000"}), kExitOk) << console.err;
  ASSERT_EQ(Cli({"list", out.string()}), kExitOk) << console.err;
  // 1500000000 is 2017-07-14 02:40:00 UTC and lies before the bound of 1600000000, so it stays.
  // b.txt still has a time of 1900000000 or later and is lowered to the bound, which is 2020-09-13
  // 12:26:40.
  EXPECT_NE(console.out.find(" 2017-07-14 02:40:00 - a.txt\n"), std::string::npos) << console.out;
  EXPECT_NE(console.out.find(" 2020-09-13 12:26:40 - sub/b.txt\n"), std::string::npos) << console.out;
  // A malformed SOURCE_DATE_EPOCH stops a format-2 build, as reproducible-build tools expect;
  // format 1 keeps no times and reads none.
  for (const char* bad : {"", "soon", "-5", "17e8"}) {
    sourceDateEpoch = bad;
    EXPECT_EQ(Build("n", tmp.path / "bad.exe", {"--compress"}), kExitFailed) << bad;
    // The value is repeated at the end of the message. For the first row that is an empty string:
    // a variable set to nothing is refused, not treated as unset.
    EXPECT_EQ(console.err, std::string("SOURCE_DATE_EPOCH takes a time in seconds since 1970-01-01 "
                                       "00:00 UTC such as 1700000000: ") + bad + "\n");
    EXPECT_FALSE(fs::exists(tmp.path / "bad.exe"));
  }
  // sourceDateEpoch still holds the last malformed value, so this build shows that format 1 does
  // not look at it.
  EXPECT_EQ(Build("n", tmp.path / "one.exe"), kExitOk) << console.err;
}

TEST_F(CliTest, ExtractOfFormat2SetsEveryTimeAndReadOnlyMarkFoldersAfterTheirFiles) {
  WriteFile(src / "a.txt", "a");
  WriteFile(src / "ro.txt", "read only");
  fs::create_directories(src / "sub" / "empty");
  WriteFile(src / "sub" / "c.txt", "c");
  // No write bit is left for anyone, which is what the build records as the read-only mark.
  fs::permissions(src / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  // Windows file times count in steps of 100 nanoseconds. The two fractions used in this test,
  // 123456700 and 5000, are multiples of 100, so they come back exactly.
  SetTime(src / "a.txt", 1234567890, 123456700);
  SetTime(src / "ro.txt", -315619200);  // 1960-01-01
  SetTime(src / "sub" / "c.txt", 1500000000);
  SetTime(src / "sub" / "empty", 1000000000);
  // Making or removing something in a folder changes the folder's own time, so the times are set
  // after the tree is complete. Extraction has the same need: a folder's time set before its files
  // were written would be lost.
  SetTime(src / "sub", 1400000000, 5000);
  const fs::path out = tmp.path / "out.exe";
  ASSERT_EQ(Build("n", out, {"--compress"}), kExitOk) << console.err;
  // Writable again in the source once the archive is built, so the mark checked below can come
  // from nowhere but the archive.
  fs::permissions(src / "ro.txt", fs::perms::owner_all);
  const fs::path dir = tmp.path / "x";
  const struct {
    const char* path;
    int64_t seconds;
    long nanoseconds;
    bool readOnly;
  } rows[] = {
      {"a.txt", 1234567890, 123456700, false}, {"ro.txt", -315619200, 0, true},
      {"sub/c.txt", 1500000000, 0, false},     {"sub/empty", 1000000000, 0, false},
      {"sub", 1400000000, 5000, false},
  };
  // Twice: the second run replaces the read-only file as any other.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Cli({"extract", out.string(), dir.string()}), kExitOk) << console.err;
    for (const auto& r : rows) {
      const struct stat st = StatOf(dir / r.path);
      EXPECT_EQ(int64_t(st.st_mtim.tv_sec), r.seconds) << r.path;
      EXPECT_EQ(st.st_mtim.tv_nsec, r.nanoseconds) << r.path;
      // 0222 covers the write bits of owner, group and others; the mark counts as restored when
      // all three are off.
      EXPECT_EQ((st.st_mode & 0222) == 0, r.readOnly) << r.path;
      // A file without the mark must be writable for its owner, not merely differ from a read-only
      // one.
      if (!r.readOnly) EXPECT_NE(st.st_mode & S_IWUSR, 0u) << r.path;
    }
    EXPECT_EQ(ReadFile(dir / "ro.txt"), "read only");
  }
}

TEST_F(CliTest, HostileArchivesWriteNothing) {
  for (const std::string& name : testing_files::HostileNames()) {
    // A sound first entry: a refusal must come before anything is written.
    fs::path archive = tmp.path / "hostile.exe";
    WriteFile(archive, HandMadeArchive({{"first.txt", "ok"}, {name, "evil"}}));
    fs::path dir = tmp.path / "out";
    // Every hostile name is tried in an archive of its own, with the folder still missing from the
    // round before, so one name that is accepted shows up under its own text.
    EXPECT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitFailed) << name;
    EXPECT_FALSE(console.err.empty()) << name;
    EXPECT_FALSE(fs::exists(dir)) << name;
    EXPECT_EQ(CountEntries(tmp.path), 3u) << name;  // stub.exe, src, hostile.exe
  }
}

TEST_F(CliTest, ExtractDoesNotFollowLinksPlantedInTheFolder) {
  fs::path archive = tmp.path / "a.exe";
  WriteFile(archive, HandMadeArchive({{"soft.txt", "from the archive"}, {"hard.txt", "also"}}));
  fs::path outside = tmp.path / "outside.txt";
  fs::path outsideToo = tmp.path / "outside2.txt";
  WriteFile(outside, "precious");
  WriteFile(outsideToo, "precious too");
  fs::path dir = tmp.path / "dir";
  fs::create_directory(dir);
  fs::create_symlink(outside, dir / "soft.txt");
  // A hard link is the same file under two names. Opening hard.txt and writing into it would
  // change outside2.txt as well, so extract has to put a new file in place of the name.
  fs::create_hard_link(outsideToo, dir / "hard.txt");

  ASSERT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitOk) << console.err;
  EXPECT_EQ(ReadFile(outside), "precious");
  EXPECT_EQ(ReadFile(outsideToo), "precious too");
  // The link itself was replaced. The contents alone would not prove it, since reading through a
  // link gives its target's bytes.
  EXPECT_FALSE(fs::is_symlink(dir / "soft.txt"));
  EXPECT_EQ(ReadFile(dir / "soft.txt"), "from the archive");
  EXPECT_EQ(ReadFile(dir / "hard.txt"), "also");
}

TEST_F(CliTest, ExtractStopsWhenAFileCannotBeCreated) {
  fs::path archive = tmp.path / "a.exe";
  WriteFile(archive, HandMadeArchive({{"taken", "x"}}));
  fs::path dir = tmp.path / "dir";
  fs::create_directories(dir / "taken");  // a folder of that name is never removed
  // With a file inside, the folder could be lost only by a recursive removal; the contents are
  // read again below.
  WriteFile(dir / "taken" / "inside", "kept");
  EXPECT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitFailed);
  EXPECT_NE(console.err.find("cannot create the file: " + (dir / "taken").string()),
            std::string::npos) << console.err;
  EXPECT_EQ(ReadFile(dir / "taken" / "inside"), "kept");

  WriteFile(tmp.path / "file", "");
  // The target would lie below a plain file, so making the folder fails before any file is tried.
  EXPECT_EQ(Cli({"extract", archive.string(), (tmp.path / "file" / "sub").string()}), kExitFailed);
  EXPECT_NE(console.err.find("cannot create the folder"), std::string::npos) << console.err;
}

// The folders above the target are the user's path, links included; the target itself is a
// folder of its own or made, never a link followed somewhere else.
TEST_F(CliTest, ExtractTakesTheUsersPathAndRefusesATargetThatIsALink) {
  fs::path archive = tmp.path / "a.exe";
  WriteFile(archive, HandMadeArchive({{"a.txt", "a"}}));
  const fs::path real = tmp.path / "real";
  fs::create_directories(real / "there");
  fs::create_directory_symlink(real, tmp.path / "linked parent");
  fs::create_directory_symlink(real / "there", tmp.path / "linked target");
  // real/gone does not exist. Creating the target through this link would make it, and the last
  // check of the test looks for exactly that.
  fs::create_directory_symlink(real / "gone", tmp.path / "dangling");
  const std::string parent = (tmp.path / "linked parent").string();
  const struct {
    // Passed as written, trailing slash included. A slash behind a link makes the system follow
    // it, so "linked target/" has to be recognised as a link all the same, while the slash behind
    // a real folder does no harm.
    std::string target;
    bool taken;
    fs::path lands;  // where a.txt comes out (taken), or what stays empty
  } rows[] = {
      {parent + "/new/deeper", true, real / "new" / "deeper"},
      {parent + "/there", true, real / "there"},
      {parent + "/there/", true, real / "there"},
      {(tmp.path / "linked target").string(), false, real / "there"},
      {(tmp.path / "linked target").string() + "/", false, real / "there"},
      {(tmp.path / "dangling").string(), false, real / "gone"},
  };
  for (const auto& r : rows) {
    // Several rows lead to the same folder, and a file left by one of them would look like a wrong
    // result of the next.
    fs::remove(real / "there" / "a.txt");
    EXPECT_EQ(Cli({"extract", archive.string(), r.target}), r.taken ? kExitOk : kExitFailed)
        << r.target << ": " << console.err;
    EXPECT_EQ(fs::exists(r.lands / "a.txt"), r.taken) << r.target;
    if (!r.taken) {
      // The message repeats the target as the user wrote it and not the folder the link leads to.
      EXPECT_EQ(console.err, "cannot unpack into " + r.target +
                                 ": it is a link, a junction or a mounted volume, not a folder of "
                                 "its own\n");
    }
  }
  EXPECT_FALSE(fs::exists(real / "gone"));
}

// The build options of the two formats, for rows of both.
const struct Format {
  const char* what;
  // Without an option the build writes format 1. --compress=0 gives format 2 with the data as it
  // is, which keeps the rows comparable in size.
  std::vector<std::string> options;
} kFormats[] = {{"format 1", {}}, {"format 2", {"--compress=0"}}};

// The free space the tests give the extraction, and the folder it was asked for.
uint64_t givenFreeSpace = 0;
std::string freeSpaceAskedFor;
// Answers in place of the system's own query and records the folder it was asked about. The
// default Status it returns stands for success, so extract goes on to compare the number.
Status GivenFreeSpace(const std::string& folder, bool, uint64_t* bytes) {
  freeSpaceAskedFor = folder;
  *bytes = givenFreeSpace;
  return Status();
}

TEST_F(CliTest, ExtractStopsBeforeWritingWhenTheFilesDoNotFitTheVolume) {
  // 3000 + 1000 = 4000 bytes. Extract needs the sum of the file sizes, so 3999 free bytes are
  // refused and 4000 are enough.
  WriteFile(src / "a.txt", std::string(3000, 'a'));
  WriteFile(src / "b.txt", std::string(1000, 'b'));
  freeSpace = GivenFreeSpace;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.what);
    const fs::path archive = tmp.path / "room.exe", dir = tmp.path / "room" / "x";
    ASSERT_EQ(Build("n", archive, f.options), kExitOk) << console.err;
    givenFreeSpace = 3999;
    EXPECT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitFailed);
    EXPECT_EQ(console.err, "not enough free space to unpack into " + dir.string() +
                               ": 4000 bytes of files, 3999 bytes free\n");
    // The question is put with the full target although neither room nor room/x exists at that
    // moment.
    EXPECT_EQ(freeSpaceAskedFor, dir.string());
    // Not even the parent folder was made, so the check comes before the first folder.
    EXPECT_FALSE(fs::exists(tmp.path / "room"));
    givenFreeSpace = 4000;  // just enough
    ASSERT_EQ(Cli({"extract", archive.string(), dir.string()}), kExitOk) << console.err;
    EXPECT_EQ(ReadFile(dir / "b.txt"), std::string(1000, 'b'));
    // Removed so that the second format finds the same starting point, with no folder there.
    fs::remove_all(tmp.path / "room");
  }
}

// The same on a real volume: a tmpfs of 1 MiB, mounted in a mount namespace of a child
// process (which needs root; skipped elsewhere).
TEST_F(CliTest, ExtractOntoAVolumeTooSmallForTheFilesWritesNothing) {
  WriteFile(src / "a small one.txt", "small");
  // 2 MiB and the 5 bytes of the other file are 2097152 + 5 = 2097157, the number expected in the
  // message, against a volume of 1 MiB. The small file alone would fit, so it would be left behind
  // if the room were found missing only while writing.
  WriteFile(src / "big.bin", std::string(2u << 20, 'x'));
  const fs::path volume = tmp.path / "volume", report = tmp.path / "report";
  fs::create_directory(volume);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.what);
    const fs::path archive = tmp.path / "big.exe";
    ASSERT_EQ(Build("n", archive, f.options), kExitOk) << console.err;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child gets a mount namespace of its own, and making everything below / private keeps
      // the new mount from spreading back. The volume disappears with the child, so nothing has to
      // be unmounted. The order matters: a mount made before the second step could still reach the
      // parent.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("qrv-test", volume.c_str(), "tmpfs", 0, "size=1m") != 0) {
        // A status of its own for "cannot mount here", which the parent turns into a skipped test
        // instead of a failure.
        _exit(77);
      }
      const int code = Cli({"extract", archive.string(), (volume / "x").string()});
      // The child's console and its failed checks do not reach the parent, so the result goes into
      // a file. That file lies beside the volume, since the parent cannot see what is inside it.
      WriteFile(report, std::to_string(code) + " " + std::to_string(CountEntries(volume)) + "\n" +
                            console.err);
      // Leaves without running destructors; the fixture's temporary folder belongs to the parent,
      // which still needs it.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    // Begins with exit status 1 and 0 entries on the volume. Only the start is compared, because
    // the number of free bytes at the end of the message depends on the system.
    EXPECT_EQ(ReadFile(report).rfind("1 0\nnot enough free space to unpack into " +
                                     (volume / "x").string() + ": 2097157 bytes of files, ", 0),
              0u) << ReadFile(report);
  }
}

// How many bytes the process has written so far (/proc/PID/io), polled until it is at least
// `bytes` or the process has ended.
uint64_t WrittenWhenAtLeast(pid_t pid, uint64_t bytes) {
  for (;;) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    uint64_t written = 0;
    // The file consists of lines such as "wchar: 123", read as pairs of a key and a number. wchar
    // counts the bytes handed to write calls, whether or not they have reached a disk.
    for (std::string key; io >> key;) {
      uint64_t value = 0;
      io >> value;
      if (key == "wchar:") written = value;
    }
    int status;
    // waitpid with WNOHANG gives 0 while the process runs. Any other result ends the loop, so a
    // run that finishes early cannot hang the test. It also collects the process, after which the
    // caller's own waitpid fails and reports the early end.
    if (written >= bytes || waitpid(pid, &status, WNOHANG) != 0) return written;
    // 100 microseconds between two looks: short enough to catch the process in the middle of its
    // 256 MiB.
    usleep(100);
  }
}

// A run killed while it writes a large file leaves no file cut short under the file's name:
// the name is given only to the whole file (in format 2, once its CRC matched).
TEST_F(CliTest, AnExtractKilledWhileItWritesLeavesNoFileCutShortUnderItsName) {
  const uint64_t size = 256u << 20;
  std::ofstream(src / "big.bin").close();
  // Growing an empty file leaves a hole that takes no room on file systems with sparse files,
  // while a read still returns 256 MiB of zeros.
  fs::resize_file(src / "big.bin", size);  // zeros, sparse in the source
  const fs::path archive = tmp.path / "big.exe", dir = tmp.path / "killed";
  for (const Format& f : kFormats) {
    ASSERT_EQ(Build("n", archive, f.options), kExitOk) << console.err;
    // Early, at a quarter and at three quarters of the file, so that the state of the name does
    // not depend on one lucky moment.
    for (uint64_t at : {1u << 20, 64u << 20, 192u << 20}) {
      SCOPED_TRACE(std::string(f.what) + ", killed at " + std::to_string(at >> 20) + " MiB");
      fs::remove_all(dir);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) _exit(Cli({"extract", "-q", archive.string(), dir.string()}));
      const uint64_t written = WrittenWhenAtLeast(pid, at);
      // SIGKILL cannot be caught, so no code of the program gets to tidy up. Whatever holds
      // afterwards follows from the order of its writes alone.
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // A run that ended on its own would satisfy the check below without testing anything, so
      // that case is a failure here.
      ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the kill";
      ASSERT_LT(written, size);
      // The name may be missing; if it exists, it must have the full length. A leftover under
      // another name is not looked at.
      if (fs::exists(dir / "big.bin")) EXPECT_EQ(fs::file_size(dir / "big.bin"), size);
    }
  }
}

// ---- format 2 --------------------------------------------------------------------------------

// A file, a Japanese one in a folder and an empty folder; Build makes them a compressed archive
// (no extractor unless given) that runs the Japanese file.
class Format2CliTest : public CliTest {
 protected:
  // The base class comes first, because it sets src and stub, which the lines below use.
  void SetUp() override {
    CliTest::SetUp();
    fs::create_directories(src / "sub" / "empty");
    WriteFile(src / "sub" / "日本語.txt", "日本語のテキスト\n");
    WriteFile(src / "a.txt", std::string(5000, 'a'));
    archive = (tmp.path / "out.exe").string();
  }
  // Hides the Build of CliTest, so a test of this class passes options alone and gets the archive
  // at the path in archive. No --stub is included; tests that need the build to succeed add it.
  int Build(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--name", "アプリ", "--folder", src.string(), "--out",
                                     archive, "--cmd", "sub/日本語.txt", "--compress=1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }
  std::string archive;
};

TEST_F(Format2CliTest, BuildListAndJsonShowFormatMethodPathsSizesAndCrcs) {
  // Every time clamped to 2023-11-14 22:13:20 UTC; a.txt read-only.
  fs::permissions(src / "a.txt", fs::perms::owner_read | fs::perms::group_read);
  // --mtime makes every recorded time the same known value, so whole lines of the listing can be
  // compared.
  ASSERT_EQ(Build({"--stub", stub.string(), "--mtime", "1700000000"}), kExitOk) << console.err;
  fs::permissions(src / "a.txt", fs::perms::owner_all);
  ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
  // A reference to the member, so after the next Cli call it would show that run's text. The
  // checks through it all come before the JSON listing.
  const std::string& out = console.out;
  EXPECT_EQ(out.find("format:    2, lzma2, "), 0u) << out;
  EXPECT_NE(out.find("name:      \"アプリ\"\ncommand:   \"sub/日本語.txt\"\nextractor: " +
                     std::to_string(kStubBytes.size()) + " bytes"),
            std::string::npos) << out;
  char line[80];
  // A line of format 2 has the size in ten columns, the CRC in eight hex digits, the time, R or a
  // dash for the read-only mark, and the path. Folders have the word folder instead of size and
  // CRC, and a slash at the end.
  snprintf(line, sizeof line, "%10u %08X 2023-11-14 22:13:20 R a.txt\n", 5000u,
           ZlibCrc(std::string(5000, 'a')));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find(" 2023-11-14 22:13:20 - sub/日本語.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    folder          2023-11-14 22:13:20 - sub/empty/\n"), std::string::npos) << out;
  ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
  EXPECT_EQ(console.out.find("{\"format\": 2, \"method\": \"lzma2\", "), 0u) << console.out;
  // Which method the directory is stored with is the writer's choice, so the expected fragment is
  // derived from what is really in the archive.
  const Parsed p = Parse(ReadFile(archive));
  const std::string directory = std::string("\"directoryMethod\": \"") +
                                (p.directoryMethod == kDirectoryLzma2 ? "lzma2" : "stored") +
                                "\", \"directoryPackedSize\": " +
                                std::to_string(p.directoryPackedLength) + ", ";
  EXPECT_NE(console.out.find(directory), std::string::npos) << directory << console.out;
  // JSON gives the time twice, as text and as the number stored in the archive, so that no
  // precision is lost.
  const std::string clamped = ", \"mtime\": \"2023-11-14T22:13:20Z\", \"fileTime\": " +
                              std::to_string(EntryTimeOfUnix(1700000000, 0));
  // The 25 bytes are 8 characters of 3 bytes and a line end. The CRC is a decimal number here,
  // unlike the hex digits of the text listing.
  EXPECT_NE(console.out.find("{\"name\": \"sub/日本語.txt\", \"kind\": \"file\", \"size\": 25, \"crc\": " +
                             std::to_string(ZlibCrc(std::string("日本語のテキスト\n"))) + clamped +
                             ", \"readOnly\": false}"),
            std::string::npos) << console.out;
  EXPECT_NE(console.out.find("\"name\": \"a.txt\", \"kind\": \"file\", \"size\": 5000, \"crc\": " +
                             std::to_string(ZlibCrc(std::string(5000, 'a'))) + clamped +
                             ", \"readOnly\": true}"),
            std::string::npos) << console.out;
  EXPECT_NE(console.out.find("{\"name\": \"sub/empty\", \"kind\": \"folder\", \"size\": 0, \"crc\": 0" +
                             clamped + ", \"readOnly\": false}"),
            std::string::npos) << console.out;
  // verify decodes the stream and checks every file's CRC.
  EXPECT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  // 5000 + 25 = 5025. The two folders are not counted as files.
  EXPECT_NE(console.out.find("sound archive: 2 files, 5025 bytes of data"), std::string::npos) << console.out;
}

TEST_F(Format2CliTest, ListShowsWhetherTheExtractorWaitsForTheCommand) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    std::vector<std::string> extra = {"--stub", stub.string()};
    if (wait) extra.push_back("--wait");
    ASSERT_EQ(Build(extra), kExitOk) << console.err;
    ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
    // Both sides are conditions: the line must be there with --wait and must be absent without it.
    // The JSON form, below, states the value in either case.
    EXPECT_EQ(console.out.find("command:   \"sub/日本語.txt\"\nwait:      yes: ") != std::string::npos,
              wait) << console.out;
    ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
    EXPECT_NE(console.out.find(std::string(", \"wait\": ") + (wait ? "true" : "false") + ", "),
              std::string::npos) << console.out;
  }
}

// The CRCs of header, directory and data made to match what the bytes now are: damage that
// only decoding the stream can find.
void Reseal(std::string* archive) {
  std::string& b = *archive;
  const size_t end = b.size(), h = size_t(Get(b, end - 16, 8));
  const size_t texts = size_t(Get(b, h + 41, 2) + Get(b, h + 43, 2));
  // The data begins behind the 45 fixed bytes of the header, the two texts and the packed
  // directory. With a header at 35, a name of 9 bytes, a command of 17 and a directory of 100,
  // that is 35 + 45 + 26 + 100 = 206.
  const size_t q = size_t(Get(b, h + 36, 4)), data = h + 45 + texts + q;
  const uint64_t packed = end - 16 - data;
  // The packed length is computed anew from what lies between the directory and the trailer, so a
  // test may make the data longer or shorter before calling this.
  for (int i = 0; i < 8; ++i) b[h + 16 + i] = char(packed >> (8 * i));
  const uint32_t dataCrc = ZlibCrc(b.data() + data, size_t(packed));
  for (int i = 0; i < 4; ++i) b[h + 24 + i] = char(dataCrc >> (8 * i));
  // Has to come last: this CRC covers the header, in which the length and the CRC of the data were
  // just rewritten.
  const uint32_t meta = ZlibCrc(b.data() + h, 45 + texts + q);
  for (int i = 0; i < 4; ++i) b[end - 4 + i] = char(meta >> (8 * i));
}

// The directory of a built archive changed by `change` and put back stored (method 0), the
// archive resealed.
std::string WithDirectoryChanged(const std::string& archive,
                                 void (*change)(std::string& columns, size_t count)) {
  // columns is the directory after unpacking, so change can address its bytes directly, whichever
  // method the archive used. A function pointer is enough, because the lambdas given capture
  // nothing.
  const Parsed p = Parse(archive);
  std::string columns = p.columns;
  change(columns, p.entries.size());
  const size_t h = size_t(p.headerOffset), dir = h + 45 + p.name.size() + p.cmd.size();
  // The packed directory is cut out by its packed length and the plain columns take its place;
  // what follows moves by the difference.
  std::string b = archive.substr(0, dir) + columns + archive.substr(dir + p.directoryPackedLength);
  // Two lengths in the header, unpacked and packed. They are equal for a stored directory. Reseal
  // reads the second one to find the data, so both must be right before it is called.
  for (size_t at : {h + 32, h + 36}) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(columns.size() >> (8 * i));
  }
  b[h + 40] = 0;
  Reseal(&b);
  return b;
}

TEST_F(Format2CliTest, VerifyDecodesTheStreamAndFindsWhatOnlyDecodingShows) {
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  const std::string good = ReadFile(archive);
  const Parsed p = Parse(good);
  ASSERT_EQ(p.method, kMethodLzma2);
  // The data ends where the 16 bytes of the trailer begin, so its start follows from its packed
  // length, counted back from there.
  const size_t data = good.size() - 16 - size_t(p.packed);
  // Each row is made by a lambda called on the spot, which works on a copy of the sound archive
  // and reseals it. The CRCs of the outer layers then match, and a verify that compared only those
  // would accept all five.
  const struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"a byte of the stream changed", [&] { std::string b = good; b[data + p.packed / 2] ^= 0x55; Reseal(&b); return b; }()},
      {"the stream cut short", [&] { std::string b = good; b.erase(data + size_t(p.packed) - 5, 5); Reseal(&b); return b; }()},
      {"the end marker gone", [&] { std::string b = good; b.erase(data + size_t(p.packed) - 1, 1); Reseal(&b); return b; }()},
      {"960 bytes behind the end marker", [&] { std::string b = good; b.insert(data + size_t(p.packed), 960, '\0'); Reseal(&b); return b; }()},
      {"a file's CRC changed", WithDirectoryChanged(good, [](std::string& columns, size_t) {
         columns[columns.size() - 4] ^= 1;  // the last entry's: a file's, after the folders
       })},
  };
  for (const auto& r : rows) {
    WriteFile(archive, r.bytes);
    EXPECT_EQ(Cli({"verify", archive}), kExitFailed) << r.what;
    EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << r.what << ": " << console.err;
  }
}

TEST_F(Format2CliTest, ABuildNeedsAFormat2Extractor) {
  // The build line carries no --stub, and Cli passes no built-in image, so the build has nothing
  // to put in front of the archive.
  EXPECT_EQ(Build(), kExitFailed);
  EXPECT_NE(console.err.find("no format-2 extractor"), std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(Format2CliTest, TextsAreHeldToTheirUtf8Limits) {
  // The limit is one of bytes, and these names are plain letters, so 256 letters are one byte too
  // many.
  EXPECT_EQ(Cli({"build", "--name", std::string(256, 'n'), "--folder", src.string(), "--out", archive,
                 "--stub", stub.string(), "--compress"}),
            kExitFailed);
  EXPECT_NE(console.err.find("256 bytes long in UTF-8; at most 255"), std::string::npos) << console.err;
  // 255 bytes fit (format 1 takes 63).
  EXPECT_EQ(Cli({"build", "--name", std::string(255, 'n'), "--folder", src.string(), "--out", archive,
                 "--stub", stub.string(), "--compress"}),
            kExitOk) << console.err;
}

TEST_F(Format2CliTest, ASettingsFileBuildsFormat2WithItsTextsInUtf8) {
  // The settings file holds its texts in code page 932.
  const fs::path settings = tmp.path / "s.qrv";
  // The first line is アプリ in code page 932, two bytes for each character. The archive keeps it in
  // UTF-8, and list, which is given no code page here, shows it whole.
  WriteFile(settings, "\x83\x41\x83\x76\x83\x8A\r\n" + src.string() + "\r\n" + archive + "\r\nrun.exe\r\n");
  ASSERT_EQ(Cli({"build", settings.string(), "--stub", stub.string(), "--compress"}), kExitOk) << console.err;
  ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
  EXPECT_NE(console.out.find("name:      \"アプリ\"\ncommand:   \"run.exe\""), std::string::npos) << console.out;
}

TEST_F(Format2CliTest, VerifyChecksTheDataCrcAndEveryStoredFilesCrc) {
  // Hand-made, stored: verify reads every file where it stands.
  Hand h = Good();
  const Bytes good = Make(h);
  WriteFile(archive, std::string(good.begin(), good.end()));
  ASSERT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  // 5 + 12 + 300 = 317 bytes in the three files of the hand-made archive.
  EXPECT_NE(console.out.find("sound archive: 3 files, 317 bytes"), std::string::npos) << console.out;
  // A flipped byte of the data.
  Bytes bad = good;
  // The trailer takes the last 16 bytes, so this index is the fourth byte from the end of the
  // data.
  bad[bad.size() - 20] ^= 1;
  WriteFile(archive, std::string(bad.begin(), bad.end()));
  EXPECT_EQ(Cli({"verify", archive}), kExitFailed);
  EXPECT_NE(console.err.find("the data is damaged"), std::string::npos) << console.err;
  // A file whose CRC in the directory is not its bytes' (the outer CRCs made to match).
  h.entries[1].crcGiven = true;
  h.entries[1].crc = 1234;
  const Bytes wrong = Make(h);
  WriteFile(archive, std::string(wrong.begin(), wrong.end()));
  EXPECT_EQ(Cli({"verify", archive}), kExitFailed);
  EXPECT_NE(console.err.find("docs/read me.txt: CRC mismatch"), std::string::npos) << console.err;
  // A hostile directory is refused by every command, with the reason.
  Hand hostile = Good();
  // Differs in case alone from a path that is already in the archive, and Windows would put both
  // into one file.
  hostile.entries.push_back(File("DOCS/READ ME.TXT"));
  const Bytes dup = Make(hostile);
  WriteFile(archive, std::string(dup.begin(), dup.end()));
  for (const char* command : {"list", "verify"}) {
    EXPECT_EQ(Cli({command, archive}), kExitFailed) << command;
    EXPECT_NE(console.err.find("two entries name the same path"), std::string::npos) << console.err;
  }
}


TEST_F(Format2CliTest, ACompressedBuildTakesItsTextsAndPathsFromTheUtf8View) {
  // As on Windows: the code page's arguments lost the emoji (shown as <U+1F600>), the UTF-8 view
  // has it whole.
  const fs::path folder = tmp.path / "src 😀";
  fs::create_directories(folder);
  WriteFile(folder / "a.txt", "a");
  const std::string out = (tmp.path / "out 😀.exe").string();
  const std::vector<std::string> shown = {"build", "--name", "App <U+1F600>", "--folder",
                                          (tmp.path / "src <U+1F600>").string(), "--out",
                                          (tmp.path / "out <U+1F600>.exe").string(),
                                          "--stub", stub.string(), "--compress"};
  // One flag for each of the ten arguments. The texts at 2, 4 and 6 lost their emoji; they are the
  // values of --name, --folder and --out.
  const std::vector<bool> lost = {false, false, true, false, true, false, true, false, false, false};
  // Argument for argument in the same order as shown, because the values are matched by position.
  const std::vector<std::string> utf8 = {"build", "--name", "App 😀", "--folder", folder.string(),
                                         "--out", out, "--stub", stub.string(), "--compress"};
  Environment env;
  ASSERT_EQ(RunMain(shown, env, console, lost, &utf8), kExitOk) << console.err;
  ASSERT_EQ(Cli({"list", "--json", out}), kExitOk) << console.err;
  // The archive was found under its real name and holds the whole emoji, so neither the paths nor
  // the name came from the replaced text.
  EXPECT_NE(console.out.find("\"name\": \"App 😀\""), std::string::npos) << console.out;
  // Without --compress, a lost argument is still refused by its option.
  std::vector<std::string> format1 = shown, utf8Format1 = utf8;
  // --compress is the last argument of both vectors, so taking one off each keeps them in step.
  // Format 1 needs its texts in the code page, and the UTF-8 view cannot help there.
  format1.pop_back(), utf8Format1.pop_back();
  console = TestConsole();
  EXPECT_EQ(RunMain(format1, env, console, lost, &utf8Format1), kExitFailed);
  EXPECT_NE(console.err.find("--name"), std::string::npos) << console.err;
}

// ---- extract of format 2 -------------------------------------------------------------------

// A folder's tree: every file's bytes and every folder (as "<folder>"), by relative path.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Relative paths with forward slashes, so the trees of two folders can be compared as maps.
    const std::string relative = fs::relative(e.path(), root).generic_string();
    // is_directory follows links, hence the second condition. Folders get a marker as their value,
    // so an empty folder counts in a comparison like any file.
    tree[relative] = e.is_directory() && !e.is_symlink() ? "<folder>" : ReadFile(e.path());
  }
  return tree;
}

void WriteArchive(const std::string& path, const Bytes& b) {
  WriteFile(path, std::string(b.begin(), b.end()));
}

// list prints as it walks the directory, in pieces: a listing many pieces long comes out
// whole and in order, and verify walks the same entries.
TEST_F(Format2CliTest, AListingOfManyPiecesComesOutWholeAndInOrder) {
  Hand h;
  h.entries.push_back(Folder("d"));
  // The sum of the sizes: i % 3 runs through 0, 1 and 2, which makes 3 bytes for three files and
  // 6000 for 6000. The archive is stored, so packed and unpacked length agree. A time of 0 is the
  // start of Windows file times, 1601.
  std::string text = "format:    2, stored, 6000 bytes packed from 6000\nname:      \"App\"\n"
                     "command:   \"run.exe\"\nextractor: 17 bytes (the header's offset)\n"
                     "    folder          1601-01-01 00:00:00 - d/\n";
  const std::string kept = ", \"mtime\": \"1601-01-01T00:00:00Z\", \"fileTime\": 0, \"readOnly\": false}";
  std::string json = "\"entries\": [{\"name\": \"d\", \"kind\": \"folder\", \"size\": 0, \"crc\": 0" + kept;
  for (int i = 0; i < 6000; ++i) {
    const std::string path = "d/file " + std::to_string(i) + ".txt", data(i % 3, 'x');
    h.entries.push_back(File(path, data));
    char line[40];
    snprintf(line, sizeof line, "%10u %08X ", unsigned(data.size()), ZlibCrc(data));
    text += line + std::string("1601-01-01 00:00:00 - ") + path + "\n";
    json += ", {\"name\": \"" + path + "\", \"kind\": \"file\", \"size\": " +
            std::to_string(data.size()) + ", \"crc\": " + std::to_string(ZlibCrc(data)) + kept;
  }
  WriteArchive(archive, Make(h));
  ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
  // Makes sure that the listing is longer than three times 65536 bytes. If its lines were ever
  // shortened so far that it was not, the test would no longer cross the edges of the pieces.
  ASSERT_GT(text.size(), 3u << 16);  // more than three pieces
  EXPECT_TRUE(console.out == text) << console.out.size() << " bytes, not " << text.size();
  ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
  // The part in front of the entries is covered by other tests, so the comparison starts at the
  // list and runs to the very end of the output.
  const size_t at = console.out.find("\"entries\": [");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(console.out.substr(at) == json + "]}\n") << console.out.size() << " bytes";
  ASSERT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  EXPECT_EQ(console.out, archive + ": sound archive: 6000 files, 6000 bytes of data\n");
}

TEST_F(Format2CliTest, ExtractUnpacksTheTreeByteForByteAndAgainOverIt) {
  // A constant seed, so text and noise are the same in each run. The text repeats numbers below
  // 5000 and compresses well; the noise does not compress at all.
  std::mt19937 rng(7);
  std::string text, noise(3u << 20, '\0');
  for (int i = 0; i < 60000; ++i) text += "line " + std::to_string(rng() % 5000) + "\n";
  for (char& c : noise) c = char(rng());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", text},                          // many chunks of one solid stream
      {"bin/noise.bin", noise},                      // past a window's worth of chunks
      {"bin/deep/er/est.dat", "deep"},
      {"日本語フォルダ/はじめに.txt", "はじめに"},
      {"Ärger/café naïve.txt", "accented"},
      {"emoji 😀/🎉.txt", "party"},
      {"zero.txt", ""},
      {"bin/zero too", ""},
  };
  // The tree of the fixture is removed, so that the files and folders named here are all there is.
  fs::remove_all(src);
  for (const auto& f : files) {
    fs::create_directories((src / f.first).parent_path());
    WriteFile(src / f.first, f.second);
  }
  fs::create_directories(src / "empty folder" / "empty inside");
  for (const char* level : {"--compress=1", "--compress=0"}) {
    // "--compress=" has 11 characters, so level + 11 is the digit alone and the folders are "out
    // 1" and "out 0".
    const fs::path out = tmp.path / ("out " + std::string(level + 11));
    ASSERT_EQ(Cli({"build", "--name", "アプリ", "--folder", src.string(), "--out", archive,
                   "--stub", stub.string(), level}),
              kExitOk) << console.err;
    ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
    EXPECT_EQ(console.out, "8 files extracted into " + out.string() + "\n");
    // Both directions at once: nothing missing, nothing extra, every byte equal, the empty folders
    // included. Compared as a condition, since printing the maps on a failure would dump
    // megabytes.
    EXPECT_TRUE(TreeOf(out) == TreeOf(src)) << level;
    // Again into the same folder, one file changed there: every name replaced by its own.
    WriteFile(out / "bin" / "deep" / "er" / "est.dat", "changed");
    ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
    EXPECT_TRUE(TreeOf(out) == TreeOf(src)) << level;
  }
  // A stored archive (made by hand) unpacks as well, folders first.
  const Bytes stored = Make(Good());
  WriteArchive(archive, stored);
  const fs::path out = tmp.path / "stored";
  ASSERT_EQ(Cli({"extract", "--quiet", archive, out.string()}), kExitOk) << console.err;
  EXPECT_EQ(console.out, "");
  // The hand-made archive in full: two folders and three files. The folders have to exist before
  // the files in them can be written.
  const std::map<std::string, std::string> want = {
      {"docs", "<folder>"}, {"docs/read me.txt", "hello"}, {"empty", "<folder>"},
      {"日本語.txt", "にほんご"}, {"café 😀.bin", std::string(300, 'z')}};
  EXPECT_TRUE(TreeOf(out) == want);
}

TEST_F(Format2CliTest, VerifyAndExtractUndoTheX86FilterOfProgramFiles) {
  fs::remove_all(src);
  fs::create_directories(src);
  for (const ProgramFile& f : ProgramFiles()) WriteFile(src / f.name, f.bytes);
  ASSERT_EQ(Cli({"build", "--name", "アプリ", "--folder", src.string(), "--out", archive, "--stub",
                 stub.string(), "--compress=1"}),
            kExitOk) << console.err;
  // Confirms that the build really filtered three ranges. Without this, the checks below would
  // also pass if no file had been filtered at all.
  ASSERT_EQ(Parse(ReadFile(archive)).x86Ranges.size(), 3u);
  // A filter that was not undone would change the files' bytes, and their CRCs would no longer
  // match.
  ASSERT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  const fs::path out = tmp.path / "out";
  ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
  EXPECT_TRUE(TreeOf(out) == TreeOf(src));
}

TEST_F(Format2CliTest, ExtractOfAnArchiveTheCheckOrTheDataCrcRefusesWritesNothing) {
  std::vector<std::pair<std::string, Bytes>> rows;
  // The archives whose directory breaks a rule; the rows added below have a sound directory and
  // damage in the data.
  for (const HostileRow& r : HostileRows()) rows.push_back({r.what, Make(r.hand)});
  Hand h = Good();
  h.wrongDataCrc = true;
  rows.push_back({"the data's CRC", Make(h)});
  Bytes flipped = Make(Good());
  flipped[flipped.size() - 30] ^= 0x40;
  rows.push_back({"a byte of the data flipped", flipped});
  Bytes cut = Make(Good());
  // Takes 20 bytes out of the data and leaves the trailer of 16 bytes whole, so the archive is
  // still recognised as one and its lengths no longer agree.
  cut.erase(cut.end() - 40, cut.end() - 20);
  rows.push_back({"the data cut short", cut});
  // A compressed archive damaged in its stream, its outer CRCs left as they were.
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  const std::string built = ReadFile(archive);
  Bytes stream(built.begin(), built.end());
  // 16 bytes of trailer and 40 more from the end: a byte inside the stream. The CRC of the data is
  // left as it was and gives the change away.
  stream[stream.size() - 16 - 40] ^= 0x10;
  rows.push_back({"a byte of the stream flipped", stream});
  Bytes shortStream(built.begin(), built.end());
  shortStream.erase(shortStream.end() - 16 - 10, shortStream.end() - 16);
  rows.push_back({"the stream cut short", shortStream});
  std::string behind = built;
  behind.insert(behind.size() - 16, 960, '\0');
  // The one row with matching CRCs. It has to be refused before writing by something other than a
  // checksum, as the stream ends earlier than its length says.
  Reseal(&behind);
  rows.push_back({"960 bytes behind the stream's end marker", Bytes(behind.begin(), behind.end())});
  for (const auto& r : rows) {
    WriteArchive(archive, r.second);
    const fs::path out = tmp.path / "x";
    EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed) << r.first;
    EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << r.first << ": " << console.err;
    // None of the rows gets as far as making the target folder.
    EXPECT_FALSE(fs::exists(out)) << r.first;
  }
}

TEST_F(Format2CliTest, ExtractStopsAtAFileWhoseBytesAreNotItsOwnAndRemovesIt) {
  // Stored, made by hand: the third file's CRC is not its bytes' (the outer CRCs match).
  Hand h = Good();
  // Every CRC around the entry is computed to match, so the checks made before the first write
  // pass and the mismatch shows only while this file is being unpacked.
  h.entries[3].crcGiven = true;
  h.entries[3].crc = 1234;
  WriteArchive(archive, Make(h));
  const fs::path out = tmp.path / "x";
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_EQ(console.err, archive + ": damaged archive: 日本語.txt: CRC mismatch\n");
  // What was finished before the failure stays. The files behind it are not started, so café 😀.bin
  // is missing.
  const std::map<std::string, std::string> before = {
      {"docs", "<folder>"}, {"docs/read me.txt", "hello"}, {"empty", "<folder>"}};
  EXPECT_TRUE(TreeOf(out) == before);  // the file removed, those before it kept, none after
  // Where the name existed, the file there stays as it was.
  WriteFile(out / "日本語.txt", "old");
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_EQ(ReadFile(out / "日本語.txt"), "old");
  // One entry more than before, which is the old file itself; the new bytes went to a file of
  // another name that was removed again.
  EXPECT_EQ(TreeOf(out).size(), before.size() + 1);  // no fresh file left behind

  // In a compressed stream whose decoding goes wrong (the CRCs made to match): the file it was
  // writing is removed, and every file left is whole.
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  std::string b = ReadFile(archive);
  const Parsed p = Parse(b);
  // Halfway through the stream, with the CRCs resealed below, so that decoding starts, files may
  // already be written, and the damage comes to light in the middle.
  b[b.size() - 16 - size_t(p.packed) / 2] ^= 0x55;
  Reseal(&b);
  WriteFile(archive, b);
  const fs::path damaged = tmp.path / "damaged";
  EXPECT_EQ(Cli({"extract", archive, damaged.string()}), kExitFailed);
  EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << console.err;
  const std::map<std::string, std::string> source = TreeOf(src);
  // Says nothing about how many files are left, since that depends on where the decoder notices;
  // each one that exists must equal its source.
  for (const auto& f : TreeOf(damaged)) {
    ASSERT_TRUE(source.count(f.first)) << f.first;
    EXPECT_TRUE(source.at(f.first) == f.second) << f.first;
  }
}

TEST_F(Format2CliTest, ExtractNeverWritesThroughALinkPlantedInAReusedFolder) {
  WriteArchive(archive, Make(Good()));
  const fs::path out = tmp.path / "x", outside = tmp.path / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  WriteFile(outside / "日本語.txt", "outside");
  // A link where a file goes is replaced by the file; its target is left alone.
  fs::create_symlink(outside / "日本語.txt", out / "日本語.txt");
  ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
  // The name is no longer a link, so the archive's file stands in its place.
  EXPECT_FALSE(fs::is_symlink(out / "日本語.txt"));
  EXPECT_EQ(ReadFile(out / "日本語.txt"), "にほんご");
  EXPECT_EQ(ReadFile(outside / "日本語.txt"), "outside");
  // A link where a folder goes is refused, named as one, before any file is made.
  fs::remove_all(out);
  // Starts over with an empty folder, so the files of the first extraction cannot hide what the
  // second one does.
  fs::create_directories(out);
  fs::create_directory_symlink(outside, out / "docs");
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_NE(console.err.find("cannot unpack into " + (out / "docs").string() + ": it is a link"),
            std::string::npos) << console.err;
  // Following the link would have put read me.txt into the outside folder.
  EXPECT_FALSE(fs::exists(outside / "read me.txt"));
  // This file does not lie below the link and could have been written. Its absence shows that the
  // folders are checked before the first file.
  EXPECT_FALSE(fs::exists(out / "日本語.txt"));
}

TEST_F(Format2CliTest, ExtractRefusesAPathTheHostCannotHoldBeforeMakingAnything) {
  // 100 Japanese characters are 100 UTF-16 units (the archive holds them) but 300 bytes of
  // UTF-8, more than a name on the host may have.
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "日";
  Hand h = Good();
  h.entries.push_back(File(longName));
  WriteArchive(archive, Make(h));
  const fs::path out = tmp.path / "x";
  // The archive is sound and this host alone cannot hold the name, so the message speaks of the
  // path and not of damage.
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_NE(console.err.find("the file's path is too long for this system: " +
                             (out / longName).string()),
            std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(out));
  // A folder so deep that the whole path is too long.
  WriteArchive(archive, Make(Good()));
  // The two parts alone are 200 + 1 + 4000 = 4201 bytes, more than the 4096 Linux allows for a
  // whole path.
  const fs::path deep = tmp.path / std::string(200, 'd') / std::string(4000, 'e');
  EXPECT_EQ(Cli({"extract", archive, deep.string()}), kExitFailed);
  EXPECT_NE(console.err.find("too long"), std::string::npos) << console.err;
  // The first folder has a name the system would take, so it would be left behind if the folders
  // were made one by one until one failed.
  EXPECT_FALSE(fs::exists(tmp.path / std::string(200, 'd')));
}

}  // namespace
}  // namespace cli
}  // namespace qrv
