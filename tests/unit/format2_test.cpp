// Format 2: the command line over format-2 archives (the full check of hand-made archives is in
// container_test.cpp, the compressed build's own tests are in build_test.cpp).
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "pack/platform/program.h"
#include "container/crc32.h"
#include "container/file_time.h"
#include "container/format2.h"
#include "container/lzma2_decoder.h"
#include "container/open.h"
#include "container/reader.h"
#include "container/utf.h"
#include "pack/format2_writer.h"
#include "pack/platform/platform.h"
#include "pack/platform/pool.h"
#include "tests/unit/lzma2_bytes.h"
#include "tests/unit/test_files.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing_files::ReadFile;
using testing_files::TempFolder;
using testing_files::WriteFile;
using testing_files::Get;
using testing_files::Parse;
using testing_files::Parsed;
using testing_files::ZlibCrc;
using testing_files::File;
using testing_files::Folder;
using testing_files::Good;
using testing_files::Hand;
using testing_files::HostileRow;
using testing_files::HostileRows;
using testing_files::Make;




}  // namespace
}  // namespace qrv

namespace qrv {
namespace cli {
namespace {

class Console2 : public Console {
 public:
  void Out(const std::string& text) override { out += text; }
  void Err(const std::string& text) override { err += text; }
  std::string out, err;
};

TEST(Format2Cli, CompressTakesAnOptionalLevel) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    bool compress;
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
    EXPECT_EQ(r.ok(), c.ok) << testing::PrintToString(c.args) << r.error;
    if (r.ok() && c.ok) {
      EXPECT_EQ(r.options.compress, c.compress);
      EXPECT_EQ(r.options.level, c.level);
    }
  }
}

class Format2CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tmp.path / "src";
    fs::create_directories(src / "sub" / "empty");
    WriteFile(src / "sub" / "日本語.txt", "日本語のテキスト\n");
    WriteFile(src / "a.txt", std::string(5000, 'a'));
    stub = tmp.path / "stub.exe";
    WriteFile(stub, "MZ stand-in");
    archive = (tmp.path / "out.exe").string();
  }
  int Cli(std::vector<std::string> args) {
    console = Console2();
    Environment env;
    env.version = "9.9";
    return RunMain(args, env, console);
  }
  int Build(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--name", "アプリ", "--folder", src.string(), "--out",
                                     archive, "--cmd", "sub/日本語.txt", "--compress=1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }
  TempFolder tmp{"qrv-f2"};
  fs::path src, stub;
  std::string archive;
  Console2 console;
};

TEST_F(Format2CliTest, BuildListAndJsonShowFormatMethodPathsSizesAndCrcs) {
  // Every time clamped to 2023-11-14 22:13:20 UTC; a.txt read-only.
  fs::permissions(src / "a.txt", fs::perms::owner_read | fs::perms::group_read);
  ASSERT_EQ(Build({"--stub", stub.string(), "--mtime", "1700000000"}), kExitOk) << console.err;
  fs::permissions(src / "a.txt", fs::perms::owner_all);
  ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
  const std::string& out = console.out;
  EXPECT_EQ(out.find("format:    2, lzma2, "), 0u) << out;
  EXPECT_NE(out.find("name:      \"アプリ\"\ncommand:   \"sub/日本語.txt\"\nextractor: 11 bytes"),
            std::string::npos) << out;
  char line[80];
  snprintf(line, sizeof line, "%10u %08X 2023-11-14 22:13:20 R a.txt\n", 5000u,
           ZlibCrc(std::string(5000, 'a')));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find(" 2023-11-14 22:13:20 - sub/日本語.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    folder          2023-11-14 22:13:20 - sub/empty/\n"), std::string::npos) << out;
  ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
  EXPECT_EQ(console.out.find("{\"format\": 2, \"method\": \"lzma2\", "), 0u) << console.out;
  const Parsed p = Parse(ReadFile(archive));
  const std::string directory = std::string("\"directoryMethod\": \"") +
                                (p.directoryMethod == kDirectoryLzma2 ? "lzma2" : "stored") +
                                "\", \"directoryPackedSize\": " +
                                std::to_string(p.directoryPackedLength) + ", ";
  EXPECT_NE(console.out.find(directory), std::string::npos) << directory << console.out;
  const std::string clamped = ", \"mtime\": \"2023-11-14T22:13:20Z\", \"fileTime\": " +
                              std::to_string(EntryTimeOfUnix(1700000000, 0));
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
  EXPECT_NE(console.out.find("sound archive: 2 files, 5025 bytes of data"), std::string::npos) << console.out;
}

TEST_F(Format2CliTest, ListShowsWhetherTheExtractorWaitsForTheCommand) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    std::vector<std::string> extra = {"--stub", stub.string()};
    if (wait) extra.push_back("--wait");
    ASSERT_EQ(Build(extra), kExitOk) << console.err;
    ASSERT_EQ(Cli({"list", archive}), kExitOk) << console.err;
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
  const size_t q = size_t(Get(b, h + 36, 4)), data = h + 45 + texts + q;
  const uint64_t packed = end - 16 - data;
  for (int i = 0; i < 8; ++i) b[h + 16 + i] = char(packed >> (8 * i));
  const uint32_t dataCrc = ZlibCrc(b.data() + data, size_t(packed));
  for (int i = 0; i < 4; ++i) b[h + 24 + i] = char(dataCrc >> (8 * i));
  const uint32_t meta = ZlibCrc(b.data() + h, 45 + texts + q);
  for (int i = 0; i < 4; ++i) b[end - 4 + i] = char(meta >> (8 * i));
}

// The directory of a built archive changed by `change` and put back stored (method 0), the
// archive resealed.
std::string WithDirectoryChanged(const std::string& archive,
                                 void (*change)(std::string& columns, size_t count)) {
  const Parsed p = Parse(archive);
  std::string columns = p.columns;
  change(columns, p.entries.size());
  const size_t h = size_t(p.headerOffset), dir = h + 45 + p.name.size() + p.cmd.size();
  std::string b = archive.substr(0, dir) + columns + archive.substr(dir + p.directoryPackedLength);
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
  const size_t data = good.size() - 16 - size_t(p.packed);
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
  EXPECT_EQ(Build(), kExitFailed);
  EXPECT_NE(console.err.find("no format-2 extractor"), std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(Format2CliTest, TextsAreHeldToTheirUtf8Limits) {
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
  EXPECT_NE(console.out.find("sound archive: 3 files, 317 bytes"), std::string::npos) << console.out;
  // A flipped byte of the data.
  Bytes bad = good;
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
  const std::vector<bool> lost = {false, false, true, false, true, false, true, false, false, false};
  const std::vector<std::string> utf8 = {"build", "--name", "App 😀", "--folder", folder.string(),
                                         "--out", out, "--stub", stub.string(), "--compress"};
  Environment env;
  ASSERT_EQ(RunMain(shown, env, console, lost, &utf8), kExitOk) << console.err;
  ASSERT_EQ(Cli({"list", "--json", out}), kExitOk) << console.err;
  EXPECT_NE(console.out.find("\"name\": \"App 😀\""), std::string::npos) << console.out;
  // Without --compress, a lost argument is still refused by its option.
  std::vector<std::string> format1 = shown, utf8Format1 = utf8;
  format1.pop_back(), utf8Format1.pop_back();
  console = Console2();
  EXPECT_EQ(RunMain(format1, env, console, lost, &utf8Format1), kExitFailed);
  EXPECT_NE(console.err.find("--name"), std::string::npos) << console.err;
}

// ---- extract of format 2 -------------------------------------------------------------------

// A folder's tree: every file's bytes and every folder (as "<folder>"), by relative path.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(e.path(), root).generic_string();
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
  ASSERT_GT(text.size(), 3u << 16);  // more than three pieces
  EXPECT_TRUE(console.out == text) << console.out.size() << " bytes, not " << text.size();
  ASSERT_EQ(Cli({"list", "--json", archive}), kExitOk) << console.err;
  const size_t at = console.out.find("\"entries\": [");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(console.out.substr(at) == json + "]}\n") << console.out.size() << " bytes";
  ASSERT_EQ(Cli({"verify", archive}), kExitOk) << console.err;
  EXPECT_EQ(console.out, archive + ": sound archive: 6000 files, 6000 bytes of data\n");
}

TEST_F(Format2CliTest, ExtractUnpacksTheTreeByteForByteAndAgainOverIt) {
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
  fs::remove_all(src);
  for (const auto& f : files) {
    fs::create_directories((src / f.first).parent_path());
    WriteFile(src / f.first, f.second);
  }
  fs::create_directories(src / "empty folder" / "empty inside");
  for (const char* level : {"--compress=1", "--compress=0"}) {
    const fs::path out = tmp.path / ("out " + std::string(level + 11));
    ASSERT_EQ(Cli({"build", "--name", "アプリ", "--folder", src.string(), "--out", archive,
                   "--stub", stub.string(), level}),
              kExitOk) << console.err;
    ASSERT_EQ(Cli({"extract", archive, out.string()}), kExitOk) << console.err;
    EXPECT_EQ(console.out, "8 files extracted into " + out.string() + "\n");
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
  const std::map<std::string, std::string> want = {
      {"docs", "<folder>"}, {"docs/read me.txt", "hello"}, {"empty", "<folder>"},
      {"日本語.txt", "にほんご"}, {"café 😀.bin", std::string(300, 'z')}};
  EXPECT_TRUE(TreeOf(out) == want);
}

TEST_F(Format2CliTest, ExtractOfAnArchiveTheCheckOrTheDataCrcRefusesWritesNothing) {
  std::vector<std::pair<std::string, Bytes>> rows;
  for (const HostileRow& r : HostileRows()) rows.push_back({r.what, Make(r.hand)});
  Hand h = Good();
  h.wrongDataCrc = true;
  rows.push_back({"the data's CRC", Make(h)});
  Bytes flipped = Make(Good());
  flipped[flipped.size() - 30] ^= 0x40;
  rows.push_back({"a byte of the data flipped", flipped});
  Bytes cut = Make(Good());
  cut.erase(cut.end() - 40, cut.end() - 20);
  rows.push_back({"the data cut short", cut});
  // A compressed archive damaged in its stream, its outer CRCs left as they were.
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  const std::string built = ReadFile(archive);
  Bytes stream(built.begin(), built.end());
  stream[stream.size() - 16 - 40] ^= 0x10;
  rows.push_back({"a byte of the stream flipped", stream});
  Bytes shortStream(built.begin(), built.end());
  shortStream.erase(shortStream.end() - 16 - 10, shortStream.end() - 16);
  rows.push_back({"the stream cut short", shortStream});
  std::string behind = built;
  behind.insert(behind.size() - 16, 960, '\0');
  Reseal(&behind);
  rows.push_back({"960 bytes behind the stream's end marker", Bytes(behind.begin(), behind.end())});
  for (const auto& r : rows) {
    WriteArchive(archive, r.second);
    const fs::path out = tmp.path / "x";
    EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed) << r.first;
    EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << r.first << ": " << console.err;
    EXPECT_FALSE(fs::exists(out)) << r.first;
  }
}

TEST_F(Format2CliTest, ExtractStopsAtAFileWhoseBytesAreNotItsOwnAndRemovesIt) {
  // Stored, made by hand: the third file's CRC is not its bytes' (the outer CRCs match).
  Hand h = Good();
  h.entries[3].crcGiven = true;
  h.entries[3].crc = 1234;
  WriteArchive(archive, Make(h));
  const fs::path out = tmp.path / "x";
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_EQ(console.err, archive + ": damaged archive: 日本語.txt: CRC mismatch\n");
  const std::map<std::string, std::string> before = {
      {"docs", "<folder>"}, {"docs/read me.txt", "hello"}, {"empty", "<folder>"}};
  EXPECT_TRUE(TreeOf(out) == before);  // the file removed, those before it kept, none after
  // Where the name existed, the file there stays as it was.
  WriteFile(out / "日本語.txt", "old");
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_EQ(ReadFile(out / "日本語.txt"), "old");
  EXPECT_EQ(TreeOf(out).size(), before.size() + 1);  // no fresh file left behind

  // In a compressed stream whose decoding goes wrong (the CRCs made to match): the file it was
  // writing is removed, and every file left is whole.
  ASSERT_EQ(Build({"--stub", stub.string()}), kExitOk) << console.err;
  std::string b = ReadFile(archive);
  const Parsed p = Parse(b);
  b[b.size() - 16 - size_t(p.packed) / 2] ^= 0x55;
  Reseal(&b);
  WriteFile(archive, b);
  const fs::path damaged = tmp.path / "damaged";
  EXPECT_EQ(Cli({"extract", archive, damaged.string()}), kExitFailed);
  EXPECT_NE(console.err.find("damaged archive"), std::string::npos) << console.err;
  const std::map<std::string, std::string> source = TreeOf(src);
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
  EXPECT_FALSE(fs::is_symlink(out / "日本語.txt"));
  EXPECT_EQ(ReadFile(out / "日本語.txt"), "にほんご");
  EXPECT_EQ(ReadFile(outside / "日本語.txt"), "outside");
  // A link where a folder goes is refused, named as one, before any file is made.
  fs::remove_all(out);
  fs::create_directories(out);
  fs::create_directory_symlink(outside, out / "docs");
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_NE(console.err.find("cannot unpack into " + (out / "docs").string() + ": it is a link"),
            std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(outside / "read me.txt"));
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
  EXPECT_EQ(Cli({"extract", archive, out.string()}), kExitFailed);
  EXPECT_NE(console.err.find("the file's path is too long for this system: " +
                             (out / longName).string()),
            std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(out));
  // A folder so deep that the whole path is too long.
  WriteArchive(archive, Make(Good()));
  const fs::path deep = tmp.path / std::string(200, 'd') / std::string(4000, 'e');
  EXPECT_EQ(Cli({"extract", archive, deep.string()}), kExitFailed);
  EXPECT_NE(console.err.find("too long"), std::string::npos) << console.err;
  EXPECT_FALSE(fs::exists(tmp.path / std::string(200, 'd')));
}

}  // namespace
}  // namespace cli
}  // namespace qrv
