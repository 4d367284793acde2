// The archive build on real temporary folders through the POSIX platform, with a wrapper that
// counts reads and writes and can make the output fail.
#include <dirent.h>
#include <gtest/gtest.h>

#include "tests/unit/test_files.h"
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pack/build.h"
#include "pack/format1_writer.h"
#include "pack/format2_writer.h"
#include "pack/platform/kernel_copy_posix.h"
#include "pack/platform/platform.h"
#include "pack/platform/status.h"
#include "container/layout.h"
#include "container/open.h"
#include "container/reader.h"
#include "container/writer.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using testing_files::ReadFile;
using testing_files::WriteFile;

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
  return s;
}

// Names in a folder, in the order readdir gives them, without the dot entries.
std::vector<std::string> FolderOrder(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct Entry {
  std::string name;
  std::string data;
};

// An archive read back with the reader; ok is false when the reader refuses it.
struct ReadBack {
  bool ok = false;
  ArchiveLayout layout;
  Bytes directory;
  std::vector<Entry> entries;
  std::string bytes;
};

uint8_t* AllocateDirectory(void* context, uint32_t length) {
  Bytes& buffer = *static_cast<Bytes*>(context);
  buffer.resize(length);
  return buffer.data();
}

ReadBack ReadArchive(const fs::path& p) {
  ReadBack r;
  r.bytes = ReadFile(p);
  ByteView memory = {reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()};
  uint8_t* directory = nullptr;
  if (OpenArchive(r.bytes.size(), ReadAtMemory, &memory, 932, AllocateDirectory, &r.directory,
                  &r.layout, &directory) != ReadError::kNone) {
    return r;
  }
  DirectoryCursor c = FirstEntry(r.layout, directory);
  EntryView v;
  while (NextEntry(&c, &v)) {
    r.entries.push_back({std::string(v.name, v.nameLength), r.bytes.substr(size_t(v.dataOffset), v.size)});
  }
  r.ok = true;
  return r;
}

// ---- a platform that records what the build asks of it ------------------------------------

class TracingPlatform : public BuildPlatform {
 public:
  TracingPlatform() : inner_(MakeBuildPlatform(932)) {}

  uint64_t writeLimit = UINT64_MAX;  // the output "disk" holds this many bytes
  bool failCommit = false;           // the close fails
  std::vector<uint32_t> writes;      // size of every output write, in order
  std::map<std::string, std::vector<uint32_t>> reads;  // sizes asked of every read, by file

  Status OpenFolder(const std::string& folder) override { return inner_->OpenFolder(folder); }
  Status ListFolder(std::vector<ListedFile>* files) override { return inner_->ListFolder(files); }
  FileIdentity Identify(const std::string& path) override { return inner_->Identify(path); }
  uint32_t CodePage() override { return inner_->CodePage(); }

  Status OpenInput(const std::string& name, std::unique_ptr<InputFile>* wrapped) override {
    std::unique_ptr<InputFile> in;
    if (Status s = inner_->OpenInput(name, &in); !s) return s;
    wrapped->reset(new Input(std::move(in), &reads[name]));
    return Status();
  }
  Status CreateOutput(const std::string& path, std::unique_ptr<OutputFile>* wrapped) override {
    std::unique_ptr<OutputFile> out;
    if (Status s = inner_->CreateOutput(path, &out); !s) return s;
    wrapped->reset(new Output(std::move(out), this));
    return Status();
  }

 private:
  class Input : public InputFile {
   public:
    Input(std::unique_ptr<InputFile> in, std::vector<uint32_t>* log) : in_(std::move(in)), log_(log) {}
    Status Read(void* buffer, uint32_t n, uint32_t* got) override {
      log_->push_back(n);
      return in_->Read(buffer, n, got);
    }
    Status ReadAt(uint64_t offset, void* buffer, uint32_t n) override {
      return in_->ReadAt(offset, buffer, n);
    }

   private:
    std::unique_ptr<InputFile> in_;
    std::vector<uint32_t>* log_;
  };

  class Output : public OutputFile {
   public:
    Output(std::unique_ptr<OutputFile> out, TracingPlatform* p) : out_(std::move(out)), p_(p) {}
    Status Write(const void* data, uint32_t n) override {
      p_->writes.push_back(n);
      if (written_ + n > p_->writeLimit) {
        // A full disk: what fits goes to the file, then the write fails.
        out_->Write(data, uint32_t(p_->writeLimit - written_));
        written_ = p_->writeLimit;
        return Status::System(ENOSPC);
      }
      written_ += n;
      return out_->Write(data, n);
    }
    Status Position(uint64_t* position) override { return out_->Position(position); }
    Status Commit() override { return p_->failCommit ? Status::System(EIO) : out_->Commit(); }

   private:
    std::unique_ptr<OutputFile> out_;
    TracingPlatform* p_;
    uint64_t written_ = 0;
  };

  std::unique_ptr<BuildPlatform> inner_;
};

// Calls a function between the listing and the copy.
class Hook : public ProgressObserver {
 public:
  explicit Hook(std::function<void()> f) : f_(std::move(f)) {}
  void Listed(uint32_t files, uint64_t bytes) override {
    listedFiles = files;
    listedBytes = bytes;
    if (f_) f_();
  }
  void Copied(uint64_t bytes) override { copied = bytes; }
  uint32_t listedFiles = 0;
  uint64_t listedBytes = 0;
  uint64_t copied = 0;

 private:
  std::function<void()> f_;
};

class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    startDir_ = cwd;
    root = temp_.path;
    src = root / "src";
    outDir = root / "out";
    fs::create_directories(src);
    fs::create_directories(outDir);
    image = Pattern(50176, 99);
    image[0] = 'M';
    image[1] = 'Z';
  }
  void TearDown() override {
    ASSERT_EQ(chdir(startDir_.c_str()), 0);
  }

  ExtractorImage Image() const {
    ExtractorImage i;
    i.data = reinterpret_cast<const uint8_t*>(image.data());
    i.size = uint32_t(image.size());
    return i;
  }

  BuildOutcome Build(const std::string& folder, const std::string& out, ProgressObserver* observer = nullptr,
                     const std::string& app = "Demo", const std::string& cmd = "setup.exe") {
    return BuildArchive({app, folder, out, cmd}, Image(), platform, *MakeFormat1Writer(), observer);
  }

  static std::string Cwd() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
  }

  TracingPlatform platform;
  testing_files::TempFolder temp_{"qrv-build"};
  fs::path root, src, outDir;
  std::string image;

 private:
  std::string startDir_;
};

TEST_F(BuildTest, SampleFolderGivesTheSampleArchive) {
  WriteFile(src / "a.txt", "hello");
  WriteFile(src / "readme.txt", Pattern(1234, 1));
  const fs::path out = outDir / "demo.exe";
  const BuildOutcome o = Build(src.string(), out.string());
  ASSERT_TRUE(o.ok()) << BuildMessageText(o.message) << " " << o.file;
  EXPECT_STREQ(BuildMessageText(o.message), "完了しました");

  const ReadBack r = ReadArchive(out);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bytes.size(), 51663u);
  EXPECT_EQ(r.bytes.substr(0, 50176), image);
  EXPECT_EQ(r.layout.headerOffset, 50176u);
  EXPECT_EQ(r.bytes.substr(50176 + 192, 8), std::string("\x02\0\0\0\x28\0\0\0", 8));
  EXPECT_EQ(r.bytes.substr(50176, 5), std::string("Demo\0", 5));
  EXPECT_EQ(r.bytes.substr(50176 + 64, 10), std::string("setup.exe\0", 10));
  EXPECT_EQ(r.bytes.substr(51655), std::string("QRVA\x00\xC4\x00\x00", 8));

  // The directory bytes of the layout, in the order the file system listed the two files.
  const std::vector<std::string> order = FolderOrder(src);
  std::string dir;
  for (const std::string& name : order) {
    dir += name == "a.txt" ? std::string("         5 a.txt\0", 17) : std::string("      1234 readme.txt\0", 22);
  }
  dir += '\0';
  EXPECT_EQ(r.bytes.substr(50376, 40), dir);
  ASSERT_EQ(r.entries.size(), 2u);
  for (const Entry& e : r.entries) EXPECT_EQ(e.data, ReadFile(src / e.name)) << e.name;
}

TEST_F(BuildTest, ListingIsTheFileSystemsOrderOfPlainFiles) {
  for (int i = 0; i < 40; ++i) WriteFile(src / ("f" + std::to_string(i * 7919 % 97)), Pattern(size_t(i), unsigned(i)));
  WriteFile(src / ".hidden", "h");
  WriteFile(src / "empty", "");
  WriteFile(src / "my file.txt", "spaces");
  fs::create_directories(src / "sub" / "deeper");
  WriteFile(src / "sub" / "inner.txt", "not packed");
  ASSERT_EQ(symlink("/dev/null", (src / "device").c_str()), 0);  // not a plain file
  const fs::path out = outDir / "x.exe";
  ASSERT_TRUE(Build(src.string(), out.string()).ok());

  const ReadBack r = ReadArchive(out);
  ASSERT_TRUE(r.ok);
  std::vector<std::string> expected;
  for (const std::string& n : FolderOrder(src)) {
    if (n != "sub" && n != "device") expected.push_back(n);
  }
  std::vector<std::string> names;
  for (const Entry& e : r.entries) names.push_back(e.name);
  EXPECT_EQ(names, expected);  // unsorted, hidden files included, folders skipped
  for (const Entry& e : r.entries) EXPECT_EQ(e.data, ReadFile(src / e.name)) << e.name;
  const auto empty = std::find_if(r.entries.begin(), r.entries.end(), [](const Entry& e) { return e.name == "empty"; });
  ASSERT_NE(empty, r.entries.end());
  const std::string emptyText = "         0 empty";
  EXPECT_NE(std::string(r.directory.begin(), r.directory.end()).find(emptyText + '\0'), std::string::npos);
}

TEST_F(BuildTest, PiecesAreCutAsTheCopyCutsThem) {
  // The last read of each file asks for one byte more than is left: a file that gives it has
  // grown since the listing.
  const struct {
    const char* name;
    size_t size;
    std::vector<uint32_t> pieces;
    std::vector<uint32_t> asked;
  } cases[] = {
      {"s0", 0, {0}, {1}},
      {"s1", 1, {1}, {2}},
      {"s65535", 65535, {65535}, {65536}},
      {"s65536", 65536, {65536}, {65537}},
      {"s65537", 65537, {65536, 1}, {65536, 2}},
      {"s131072", 131072, {65536, 65536}, {65536, 65537}},
      {"s131073", 131073, {65536, 65536, 1}, {65536, 65536, 2}},
  };
  std::map<std::string, std::vector<uint32_t>> expected, asked;
  for (const auto& c : cases) {
    WriteFile(src / c.name, Pattern(c.size, 3));
    expected[c.name] = c.pieces;
    asked[c.name] = c.asked;
  }
  const fs::path out = outDir / "p.exe";
  ASSERT_TRUE(Build(src.string(), out.string()).ok());
  EXPECT_EQ(platform.reads, asked);

  // Writes: the image, the header and the directory one write each, then every piece in
  // directory order, then the trailer.
  const ReadBack r = ReadArchive(out);
  ASSERT_TRUE(r.ok);
  std::vector<uint32_t> writes = {50176, 200, r.layout.directoryLength};
  for (const Entry& e : r.entries) {
    for (uint32_t piece : expected.at(e.name)) writes.push_back(piece);
  }
  writes.push_back(8);
  EXPECT_EQ(platform.writes, writes);
  for (const Entry& e : r.entries) EXPECT_EQ(e.data, ReadFile(src / e.name)) << e.name;
}

TEST_F(BuildTest, HeaderFieldsAtTheirLimitsAndEmpty) {
  WriteFile(src / "a", "1");
  const fs::path out = outDir / "h.exe";
  const std::string app(63, 'A'), cmd(127, 'C');
  ASSERT_TRUE(Build(src.string(), out.string(), nullptr, app, cmd).ok());
  std::string h = ReadFile(out).substr(50176, 200);
  EXPECT_EQ(h.substr(0, 64), app + '\0');
  EXPECT_EQ(h.substr(64, 128), cmd + '\0');

  ASSERT_TRUE(Build(src.string(), out.string(), nullptr, "", "").ok());
  h = ReadFile(out).substr(50176, 200);
  EXPECT_EQ(h.substr(0, 192), std::string(192, '\0'));
}

TEST_F(BuildTest, RelativePathsAndTheWorkingDirectory) {
  WriteFile(src / "a.txt", "a");
  fs::create_directories(src / "sub");
  WriteFile(src / "sub" / "b.txt", "bb");

  const fs::path start = Cwd();
  // A relative output path lands inside the source folder, unchanged (no extension added);
  // the working directory stays where it was (the command line never moves; the window
  // program enters the folder itself, tests/wine/test_window.py).
  ASSERT_TRUE(Build(src.string(), "archive").ok());
  EXPECT_TRUE(fs::exists(src / "archive"));
  EXPECT_FALSE(fs::exists(src / "archive.exe"));
  EXPECT_FALSE(fs::exists(start / "archive"));
  EXPECT_EQ(fs::path(Cwd()), start);

  // A relative source folder is taken from the working directory, its relative output from
  // the folder.
  ASSERT_EQ(chdir(src.c_str()), 0);
  ASSERT_TRUE(Build("sub", "second.exe").ok());
  EXPECT_EQ(fs::path(Cwd()), src);
  EXPECT_FALSE(fs::exists(src / "second.exe"));
  const ReadBack r = ReadArchive(src / "sub" / "second.exe");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].name, "b.txt");
}

// The header's texts are held to the layout's rules by the build itself, before the folder is
// opened and anything written: format 1 counts bytes of the code page (63 and 127), format 2
// takes strict UTF-8 of 255 and 1023 bytes. The outcome names the text and its limit.
TEST_F(BuildTest, HeaderTextsBeyondTheLayoutsRulesWriteNothing) {
  WriteFile(src / "a", "1");
  const fs::path out = outDir / "t.exe";
  std::unique_ptr<BuildPlatform> utf8 = MakeBuildPlatform(65001);
  const struct {
    int format;
    std::string app, cmd;
    BuildMessage message;
    HeaderText text;
    uint32_t limit;
  } cases[] = {
      {1, std::string(64, 'A'), "", BuildMessage::kHeaderTextTooLong, HeaderText::kAppName, 63},
      {1, "", std::string(128, 'C'), BuildMessage::kHeaderTextTooLong, HeaderText::kCommand, 127},
      {1, "\xff", "\x82", BuildMessage::kCompleted, HeaderText::kNone, 0},  // bytes of the code page
      {2, std::string(256, 'A'), "", BuildMessage::kHeaderTextTooLong, HeaderText::kAppName, 255},
      {2, "", std::string(1024, 'C'), BuildMessage::kHeaderTextTooLong, HeaderText::kCommand, 1023},
      {2, "\xff", "", BuildMessage::kHeaderTextNotUtf8, HeaderText::kAppName, 255},
      {2, "Demo", "a\xc3", BuildMessage::kHeaderTextNotUtf8, HeaderText::kCommand, 1023},
      {2, std::string(255, 'A'), std::string(1023, 'C'), BuildMessage::kCompleted, HeaderText::kNone, 0},
  };
  for (const auto& c : cases) {
    const std::string what = "format " + std::to_string(c.format) + " " + c.app.substr(0, 4) + "/" +
                             c.cmd.substr(0, 4);
    fs::remove(out);
    const Settings settings{c.app, src.string(), out.string(), c.cmd};
    const BuildOutcome o =
        c.format == 1 ? BuildArchive(settings, Image(), platform, *MakeFormat1Writer())
                      : BuildArchive(settings, Image(), *utf8, *MakeFormat2Writer(Compression()));
    EXPECT_EQ(o.message, c.message) << what;
    EXPECT_EQ(o.text, c.text) << what;
    EXPECT_EQ(o.limit, c.limit) << what;
    EXPECT_EQ(fs::exists(out), c.message == BuildMessage::kCompleted) << what;
  }
}

// Both builds, as the command line runs them, leave the working directory where it was, also
// when they fail part way; one platform reused takes a relative folder from the working
// directory each time, never from the folder it opened before.
TEST_F(BuildTest, TheBuildsLeaveTheWorkingDirectoryAlone) {
  WriteFile(src / "a.txt", "a");
  ASSERT_EQ(chdir(root.c_str()), 0);
  std::unique_ptr<BuildPlatform> utf8 = MakeBuildPlatform(65001);
  const struct {
    const char* what;
    std::string folder, archive;
    bool ok;
  } cases[] = {
      {"done", src.string(), "x.exe", true},
      {"a relative folder", "src", (outDir / "y.exe").string(), true},
      {"no output", src.string(), (root / "missing" / "z.exe").string(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Build(c.folder, c.archive).ok(), c.ok) << c.what;
    EXPECT_EQ(fs::path(Cwd()), root) << c.what;
    const BuildOutcome o2 = BuildArchive({"Demo", c.folder, c.archive, ""}, Image(), *utf8, *MakeFormat2Writer(Compression()));
    EXPECT_EQ(o2.ok(), c.ok) << c.what;
    EXPECT_EQ(fs::path(Cwd()), root) << c.what;
  }
  EXPECT_TRUE(fs::exists(src / "x.exe"));
  EXPECT_TRUE(fs::exists(outDir / "y.exe"));
}

TEST_F(BuildTest, TheOutputFileInTheSourceFolderIsNotPackedIntoItself) {
  WriteFile(src / "a.txt", "a");
  ASSERT_TRUE(Build(src.string(), (outDir / "earlier.exe").string()).ok());
  fs::copy_file(outDir / "earlier.exe", src / "out.exe");
  // same.exe is the output file under another name; other.exe only looks like it.
  ASSERT_EQ(link((src / "out.exe").c_str(), (src / "same.exe").c_str()), 0);
  WriteFile(src / "other.exe", "old archive");

  for (const std::string& spelling : {std::string("out.exe"), (src / "." / "out.exe").string(),
                                      (root / "src" / ".." / "src" / "out.exe").string()}) {
    const std::string before = ReadFile(src / "out.exe");
    ASSERT_TRUE(Build(src.string(), spelling).ok()) << spelling;
    const ReadBack r = ReadArchive(src / "out.exe");
    ASSERT_TRUE(r.ok) << spelling;
    std::vector<std::string> names;
    for (const Entry& e : r.entries) names.push_back(e.name);
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"a.txt", "other.exe"})) << spelling;
    // The archive replaced the output file rather than rewriting it in place, so same.exe now
    // names the old file: link it to the new one for the next spelling.
    EXPECT_TRUE(ReadFile(src / "same.exe") == before) << spelling;
    fs::remove(src / "same.exe");
    ASSERT_EQ(link((src / "out.exe").c_str(), (src / "same.exe").c_str()), 0);
  }
}

TEST_F(BuildTest, AFileOfTheSourceFolderThatIsNoArchiveIsNeverReplaced) {
  WriteFile(src / "a.txt", "a");
  ASSERT_TRUE(Build(src.string(), (outDir / "earlier.exe").string()).ok());
  const std::string archive = ReadFile(outDir / "earlier.exe");
  std::string noTag = archive;
  noTag[noTag.size() - 8] = 'X';
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"the user's notes", "notes of the user's own\n"},
      {"an empty file", ""},
      {"an archive without its tag", noTag},
      {"an archive cut short", archive.substr(0, archive.size() - 1)},
  };
  for (const auto& c : cases) {
    WriteFile(src / "notes.txt", c.bytes);
    platform.writes.clear();
    for (const std::string& spelling : {std::string("notes.txt"), (src / "notes.txt").string()}) {
      const BuildOutcome o = Build(src.string(), spelling);
      EXPECT_EQ(o.message, BuildMessage::kOutputNotArchive) << c.what;
      EXPECT_STREQ(BuildMessageText(o.message), "出力ファイルが、アーカイブではありません");
      EXPECT_EQ(o.file, spelling);
      EXPECT_TRUE(ReadFile(src / "notes.txt") == c.bytes) << c.what;
      EXPECT_TRUE(platform.writes.empty()) << c.what;
    }
  }
  // The same file as an earlier archive is replaced.
  fs::copy_file(outDir / "earlier.exe", src / "notes.txt", fs::copy_options::overwrite_existing);
  ASSERT_TRUE(Build(src.string(), "notes.txt").ok());
  const ReadBack r = ReadArchive(src / "notes.txt");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].name, "a.txt");
}

TEST_F(BuildTest, NoFilesLeavesTheOutputAlone) {
  const fs::path out = outDir / "old.exe";
  WriteFile(out, "keep me");
  const fs::path nothing = root / "nothing";
  fs::create_directories(nothing);
  const fs::path onlyFolders = root / "folders";
  fs::create_directories(onlyFolders / "a");
  WriteFile(onlyFolders / "a" / "inner", "x");
  for (const fs::path& folder : {nothing, onlyFolders}) {
    const BuildOutcome o = Build(folder.string(), out.string());
    EXPECT_EQ(o.message, BuildMessage::kNoFiles) << folder;
    EXPECT_STREQ(BuildMessageText(o.message), "対象となるファイルが、存在しません");
    EXPECT_EQ(ReadFile(out), "keep me");
    EXPECT_TRUE(platform.writes.empty());
  }
  const BuildOutcome o = Build(nothing.string(), (outDir / "new.exe").string());
  EXPECT_EQ(o.message, BuildMessage::kNoFiles);
  EXPECT_FALSE(fs::exists(outDir / "new.exe"));
}

TEST_F(BuildTest, OutputThatCannotBeOpened) {
  WriteFile(src / "a.txt", "a");
  fs::create_directories(outDir / "a folder");
  for (const std::string& out : {std::string(), (root / "missing" / "x.exe").string(),
                                 (outDir / "a folder").string()}) {
    const BuildOutcome o = Build(src.string(), out);
    EXPECT_EQ(o.message, BuildMessage::kCannotOpenOutput) << out;
    EXPECT_STREQ(BuildMessageText(o.message), "出力ファイルがオープンできません");
    EXPECT_TRUE(platform.writes.empty());
  }
  EXPECT_EQ(Sorted(FolderOrder(src)), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Sorted(FolderOrder(outDir)), std::vector<std::string>{"a folder"});
  EXPECT_TRUE(fs::is_empty(outDir / "a folder"));
}

TEST_F(BuildTest, SourceFolderThatCannotBeEntered) {
  WriteFile(root / "stray.txt", "would be packed from the current folder");
  ASSERT_EQ(chdir(root.c_str()), 0);
  const fs::path out = outDir / "x.exe";
  for (const std::string& folder : {std::string(), (root / "missing").string(), (root / "stray.txt").string()}) {
    const BuildOutcome o = Build(folder, out.string());
    EXPECT_EQ(o.message, BuildMessage::kCannotEnterFolder) << folder;
    EXPECT_EQ(o.file, folder);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(fs::path(Cwd()), root);
  }
}

// ---- faults: each leaves the old output as it was and no other file behind -------------------

class BuildFaultTest : public BuildTest {
 protected:
  void SetUp() override {
    BuildTest::SetUp();
    WriteFile(src / "a.txt", Pattern(70000, 5));
    WriteFile(src / "b.txt", Pattern(10, 6));
    out = outDir / "old.exe";
    WriteFile(out, "the previous archive");
  }
  void ExpectNothingChanged(const std::string& what) {
    EXPECT_EQ(ReadFile(out), "the previous archive") << what;
    EXPECT_EQ(FolderOrder(outDir), std::vector<std::string>{"old.exe"}) << what;
    EXPECT_EQ(Sorted(FolderOrder(src)), (std::vector<std::string>{"a.txt", "b.txt"})) << what;
  }
  fs::path out;
};

TEST_F(BuildFaultTest, FailedWritesAtEveryRegion) {
  const uint64_t dataStart = 50176 + 200 + 35;  // two entries of 16 bytes with their NULs, and the end
  for (uint64_t limit : {uint64_t(0), uint64_t(100), uint64_t(50176 + 50), uint64_t(50176 + 210),
                         dataStart + 65536 + 10, dataStart + 70010 + 3}) {
    platform.writeLimit = limit;
    const BuildOutcome o = Build(src.string(), out.string());
    EXPECT_EQ(o.message, BuildMessage::kWriteFailed) << limit;
    EXPECT_EQ(o.file, out.string());
    ExpectNothingChanged("write limit " + std::to_string(limit));
  }
  platform.writeLimit = UINT64_MAX;
  ASSERT_TRUE(Build(src.string(), out.string()).ok());
  EXPECT_EQ(ReadFile(out).size(), dataStart + 70010 + 8);  // the limits above lay inside it
}

TEST_F(BuildFaultTest, FailedClose) {
  platform.failCommit = true;
  const BuildOutcome o = Build(src.string(), out.string());
  EXPECT_EQ(o.message, BuildMessage::kWriteFailed);
  EXPECT_STREQ(BuildMessageText(o.message), "出力ファイルに書き込めません");
  ExpectNothingChanged("failed close");
}

TEST_F(BuildFaultTest, FullDiskThroughThePosixFiles) {
  // A file size limit makes the real writes fail part way, as a full disk does.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {60000, 60000};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::unique_ptr<BuildPlatform> posix = MakeBuildPlatform(932);
    const BuildOutcome o = BuildArchive({"Demo", src.string(), out.string(), ""}, Image(), *posix, *MakeFormat1Writer());
    _exit(int(o.message));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), int(BuildMessage::kWriteFailed));
  ExpectNothingChanged("full disk");
}

TEST_F(BuildFaultTest, FilesThatChangeBetweenListingAndCopy) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    BuildMessage expected;
  } cases[] = {
      {"removed", [](const fs::path& p) { fs::remove(p); }, BuildMessage::kCannotReadFile},
      {"shrunk", [](const fs::path& p) { fs::resize_file(p, 69999); }, BuildMessage::kFileChanged},
      {"grown", [](const fs::path& p) { fs::resize_file(p, 70001); }, BuildMessage::kFileChanged},
      {"emptied", [](const fs::path& p) { fs::resize_file(p, 0); }, BuildMessage::kFileChanged},
      {"replaced by a dangling link", [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("nowhere", p);
       }, BuildMessage::kCannotReadFile},
  };
  for (const auto& c : cases) {
    const std::string saved = ReadFile(src / "a.txt");
    Hook hook([&] { c.change(src / "a.txt"); });
    const BuildOutcome o = Build(src.string(), out.string(), &hook);
    EXPECT_EQ(o.message, c.expected) << c.what;
    EXPECT_EQ(o.file, "a.txt") << c.what;
    EXPECT_EQ(hook.listedFiles, 2u);
    fs::remove(src / "a.txt");
    WriteFile(src / "a.txt", saved);
    ExpectNothingChanged(c.what);
  }
  EXPECT_STREQ(BuildMessageText(BuildMessage::kCannotReadFile), "入力ファイルがオープンできません");
  EXPECT_STREQ(BuildMessageText(BuildMessage::kFileChanged), "入力ファイルのサイズが、変わりました");
}

// ---- the copy inside the kernel and the piece loop that takes over where it is refused ----

// Stand-ins for the kernel's copy: counted, refusing as file systems without it do, copying
// nothing, or stopping part way.
std::atomic<int> g_copyCalls{0};
ssize_t KernelCopyOf(int in, int out, off_t* outOffset, size_t n) {
  loff_t at = outOffset ? *outOffset : 0;
  const ssize_t r = copy_file_range(in, nullptr, out, outOffset ? &at : nullptr, n, 0);
  if (outOffset) *outOffset = off_t(at);
  return r;
}
ssize_t CountedCopy(int in, int out, off_t* outOffset, size_t n) {
  ++g_copyCalls;
  return KernelCopyOf(in, out, outOffset, n);
}
template <int kErrno>
ssize_t RefusedCopy(int, int, off_t*, size_t) {
  ++g_copyCalls;
  errno = kErrno;
  return -1;
}
ssize_t NothingCopied(int, int, off_t*, size_t) {
  ++g_copyCalls;
  return 0;
}
ssize_t StopsPartWay(int in, int out, off_t* outOffset, size_t n) {  // 1000 bytes, then a refusal
  if (g_copyCalls++ % 2 == 1) {
    errno = EINVAL;
    return -1;
  }
  return KernelCopyOf(in, out, outOffset, n < 1000 ? n : 1000);
}

class KernelCopyTest : public BuildFaultTest {
 protected:
  void SetUp() override {
    BuildFaultTest::SetUp();
    WriteFile(src / "c.bin", Pattern(131073, 7));
    WriteFile(src / "empty", "");
  }
  void TearDown() override { BuildFaultTest::TearDown(); }
  // One file after the other, or (copiers > 1) several at once, each to its offset.
  BuildOutcome BuildWith(KernelCopyCall call, const fs::path& to, ProgressObserver* observer = nullptr,
                         unsigned copiers = 1) {
    g_copyCalls = 0;
    std::unique_ptr<BuildPlatform> posix = MakeBuildPlatformCopyingBy(932, call);
    return BuildArchive({"Demo", src.string(), to.string(), "setup.exe"}, Image(), *posix,
                        *MakeFormat1Writer(copiers), observer);
  }
};

TEST_F(KernelCopyTest, EveryWayOfCopyingGivesTheSameArchive) {
  // The piece loop alone (the tracing platform has no kernel copy) makes the reference.
  const fs::path reference = outDir / "pieces.exe";
  ASSERT_TRUE(Build(src.string(), reference.string()).ok());
  const std::string expected = ReadFile(reference);
  const struct {
    const char* what;
    KernelCopyCall call;
    int calls;  // at most, for the 4 files: one each, or pieces from the first refusal on
  } cases[] = {
      {"in the kernel", CountedCopy, 4},
      {"EXDEV", RefusedCopy<EXDEV>, 1},
      {"EINVAL", RefusedCopy<EINVAL>, 1},
      {"EOPNOTSUPP", RefusedCopy<EOPNOTSUPP>, 1},
      {"ENOSYS", RefusedCopy<ENOSYS>, 1},
      {"a copy of 0", NothingCopied, 2},  // the empty file's 0 is no refusal
      {"part way", StopsPartWay, -1},
  };
  for (unsigned copiers : {1u, 4u}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + ", copiers " + std::to_string(copiers);
      const fs::path out = outDir / "k.exe";
      const BuildOutcome o = BuildWith(c.call, out, nullptr, copiers);
      ASSERT_TRUE(o.ok()) << what << ": " << BuildMessageText(o.message);
      EXPECT_TRUE(ReadFile(out) == expected) << what;
      // Copiers that start together may each ask the kernel once before one of them has
      // learnt that it refuses.
      if (c.calls >= 0) EXPECT_LE(g_copyCalls, c.calls + int(copiers) - 1) << what;
      fs::remove(out);
    }
  }
}

TEST_F(KernelCopyTest, AFileThatChangedIsCaughtOnEveryPath) {
  for (unsigned copiers : {1u, 4u})
  for (KernelCopyCall call : {CountedCopy, RefusedCopy<EXDEV>}) {
    for (uint64_t size : {69999u, 70001u, 0u}) {
      const std::string saved = ReadFile(src / "a.txt");
      Hook hook([&] { fs::resize_file(src / "a.txt", size); });
      const BuildOutcome o = BuildWith(call, out, &hook, copiers);
      EXPECT_EQ(o.message, BuildMessage::kFileChanged) << size << ", copiers " << copiers;
      EXPECT_EQ(o.file, "a.txt") << size;
      WriteFile(src / "a.txt", saved);
      fs::remove(src / "c.bin");
      fs::remove(src / "empty");
      ExpectNothingChanged("size " + std::to_string(size));
      WriteFile(src / "c.bin", Pattern(131073, 7));
      WriteFile(src / "empty", "");
    }
  }
}

TEST_F(KernelCopyTest, AFailureCarriesTheSystemsReason) {
  fs::remove(src / "a.txt");
  ASSERT_EQ(symlink("nowhere", (src / "a.txt").c_str()), 0);
  for (unsigned copiers : {1u, 4u}) {
    const BuildOutcome o = BuildWith(CountedCopy, out, nullptr, copiers);
    EXPECT_EQ(o.message, BuildMessage::kCannotReadFile) << copiers;
    EXPECT_EQ(o.file, "a.txt") << copiers;
    EXPECT_EQ(o.reason, "No such file or directory") << copiers;
  }
  fs::remove(src / "a.txt");
}

TEST_F(BuildFaultTest, AFileReplacedByAPipeIsNotWaitedFor) {
  // Opening a pipe without a writer blocks: the build runs in a child that an alarm ends if it
  // waits there.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    Hook hook([&] {
      fs::remove(src / "a.txt");
      mkfifo((src / "a.txt").c_str(), 0600);
    });
    const BuildOutcome o = Build(src.string(), out.string(), &hook);
    _exit(o.file == "a.txt" ? int(o.message) : 100);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the build waited on the pipe";
  EXPECT_EQ(WEXITSTATUS(status), int(BuildMessage::kCannotReadFile));
  fs::remove(src / "a.txt");
  WriteFile(src / "a.txt", Pattern(70000, 5));
  ExpectNothingChanged("pipe");
}

TEST_F(BuildFaultTest, FilesAndArchivesOfTwoGigabytes) {
  // Sparse files: their length is all that the build looks at before it refuses.
  const fs::path big = src / "big.bin";
  WriteFile(big, "");
  fs::resize_file(big, uint64_t(1) << 31);
  BuildOutcome o = Build(src.string(), out.string());
  EXPECT_EQ(o.message, BuildMessage::kFileTooLarge);
  EXPECT_STREQ(BuildMessageText(o.message), "入力ファイルが、大きすぎます");
  EXPECT_EQ(o.file, "big.bin");
  EXPECT_TRUE(platform.writes.empty());

  // 2^31 - 1 bytes fit one entry, but not beside the image in one archive.
  fs::resize_file(big, (uint64_t(1) << 31) - 1);
  o = Build(src.string(), out.string());
  EXPECT_EQ(o.message, BuildMessage::kArchiveTooLarge);
  EXPECT_STREQ(BuildMessageText(o.message), "出力ファイルが、大きすぎます");
  EXPECT_EQ(o.file, "big.bin");
  EXPECT_TRUE(platform.writes.empty());

  // At the limit exactly: image + header + directory + data + trailer = 2^31 - 1 is built
  // (the copy is stopped cheaply by removing the big file after the listing); one byte more
  // is refused, naming the file at which the running sum passes the limit.
  const uint64_t directory = 17 + 17 + 19 + 1;  // a.txt, b.txt, big.bin (ten-digit size), end
  const uint64_t fits = 0x7FFFFFFFull - 50176 - 200 - directory - 70010 - 8;
  fs::resize_file(big, fits);
  Hook stop([&] { fs::remove(big); });
  o = Build(src.string(), out.string(), &stop);
  EXPECT_EQ(o.message, BuildMessage::kCannotReadFile);
  EXPECT_EQ(o.file, "big.bin");
  ExpectNothingChanged("at the limit");

  WriteFile(big, "");
  fs::resize_file(big, fits + 1);
  o = Build(src.string(), out.string());
  EXPECT_EQ(o.message, BuildMessage::kArchiveTooLarge);
  const std::vector<std::string> order = FolderOrder(src);
  EXPECT_EQ(o.file, order.back()) << "all three are needed to pass the limit";
  fs::remove(big);
  ExpectNothingChanged("over the limit");
}

TEST_F(BuildTest, NamesAreConvertedToTheArchivesCodePage) {
  WriteFile(src / "テスト.txt", "kana");
  WriteFile(src / "ソ", "so");  // 83 5C in code page 932
  const fs::path out = outDir / "j.exe";
  ASSERT_TRUE(Build(src.string(), out.string()).ok());
  const ReadBack r = ReadArchive(out);
  ASSERT_TRUE(r.ok);
  std::map<std::string, std::string> byName;
  for (const Entry& e : r.entries) byName[e.name] = e.data;
  EXPECT_EQ(byName, (std::map<std::string, std::string>{{"\x83\x65\x83\x58\x83\x67.txt", "kana"},
                                                         {"\x83\x5C", "so"}}));

  WriteFile(src / "smile 😀", "x");
  const BuildOutcome o = Build(src.string(), out.string());
  EXPECT_EQ(o.message, BuildMessage::kNameNotEncodable);
  EXPECT_EQ(o.file, "smile 😀");
  EXPECT_EQ(ReadArchive(out).entries.size(), 2u);  // the previous archive is still there
}

TEST_F(BuildTest, NamesNoExtractorWouldCreateAreRefused) {
  WriteFile(src / "a.txt", "a");
  const fs::path out = outDir / "u.exe";
  for (const char* name : {"CON", "nul.txt", "a:b", "a\\b", "trailing.", "tab\tname", "q?.txt",
                           "a*b", "a<b", "a>b", "a|b", "a\"b"}) {
    WriteFile(src / name, "x");
    const BuildOutcome o = Build(src.string(), out.string());
    EXPECT_EQ(o.message, BuildMessage::kUnsafeName) << name;
    EXPECT_EQ(o.file, name);
    EXPECT_FALSE(fs::exists(out));
    fs::remove(src / name);
  }
  EXPECT_TRUE(Build(src.string(), out.string()).ok());
}

TEST_F(BuildTest, NamesWindowsTakesForOneAreRefusedNamingBoth) {
  WriteFile(src / "other.txt", "o");
  const fs::path out = outDir / "d.exe";
  const struct {
    const char* first;
    const char* second;
  } twins[] = {
      {"README.txt", "readme.TXT"},
      {"ａｂ.txt", "ＡＢ.txt"},  // full-width letters fold like the half-width ones
      {"я", "Я"},
  };
  for (const auto& t : twins) {
    WriteFile(src / t.first, "1");
    WriteFile(src / t.second, "2");
    const BuildOutcome o = Build(src.string(), out.string());
    EXPECT_EQ(o.message, BuildMessage::kDuplicateName) << t.first;
    // Both, in the listing's order.
    const std::set<std::string> both = {o.file, o.otherFile};
    EXPECT_EQ(both, (std::set<std::string>{t.first, t.second}));
    EXPECT_EQ(OutcomeLines(o, OutcomeView::kLine),
              (std::vector<std::string>{"同じ名前とみなされるファイルがあります", o.file, o.otherFile}));
    EXPECT_FALSE(fs::exists(out));
    fs::remove(src / t.second);
  }
  // Full-width and half-width are two names; so are two katakana whose trail bytes are a and A.
  WriteFile(src / "ab.txt", "3");
  WriteFile(src / "ヂ", "4");  // 83 61
  WriteFile(src / "ア", "5");  // 83 41
  const BuildOutcome o = Build(src.string(), out.string());
  EXPECT_TRUE(o.ok()) << BuildMessageText(o.message) << " " << o.file << " " << o.otherFile;
  EXPECT_EQ(ReadArchive(out).entries.size(), 7u);
}

TEST_F(BuildTest, ObserverSeesTheListingAndTheCopy) {
  WriteFile(src / "a", Pattern(100000, 1));
  WriteFile(src / "b", "");
  Hook hook(nullptr);
  ASSERT_TRUE(Build(src.string(), (outDir / "o.exe").string(), &hook).ok());
  EXPECT_EQ(hook.listedFiles, 2u);
  EXPECT_EQ(hook.listedBytes, 100000u);
  EXPECT_EQ(hook.copied, 100000u);
}

TEST(BuildMessages, EveryMessageHasItsText) {
  const struct {
    BuildMessage message;
    const char* text;
  } given[] = {
      {BuildMessage::kCompleted, "完了しました"},
      {BuildMessage::kNoFiles, "対象となるファイルが、存在しません"},
      {BuildMessage::kCannotOpenOutput, "出力ファイルがオープンできません"},
  };
  for (const auto& g : given) EXPECT_STREQ(BuildMessageText(g.message), g.text);
  std::vector<std::string> texts;
  static_assert(BuildMessage::kNameNotUtf8 == BuildMessage(int(BuildMessage::kOutOfMemory) + 2), "last message");
  for (int m = int(BuildMessage::kCompleted); m <= int(BuildMessage::kNameNotUtf8); ++m) {
    const std::string text = BuildMessageText(BuildMessage(m));
    EXPECT_FALSE(text.empty()) << m;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
    texts.push_back(text);
    // Each has its English meaning, in ASCII, its own.
    const std::string meaning = BuildMessageMeaning(BuildMessage(m));
    EXPECT_FALSE(meaning.empty()) << m;
    EXPECT_TRUE(std::all_of(meaning.begin(), meaning.end(),
                            [](char c) { return c >= 0x20 && c < 0x7F; })) << meaning;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), meaning), 0) << meaning;
    texts.push_back(meaning);
  }
}

TEST(BuildMessages, TheBoxKeepsItsFixedTextsALineNamesEveryFile) {
  auto outcome = [](BuildMessage m, const char* file, const char* reason = "") {
    BuildOutcome o;
    o.message = m;
    o.file = file;
    o.reason = reason;
    return o;
  };
  using Lines = std::vector<std::string>;
  const struct {
    BuildOutcome outcome;
    Lines box, line;
  } cases[] = {
      {outcome(BuildMessage::kCompleted, ""), {"完了しました"}, {"完了しました"}},
      {outcome(BuildMessage::kNoFiles, ""), {"対象となるファイルが、存在しません"},
       {"対象となるファイルが、存在しません"}},
      {outcome(BuildMessage::kCannotOpenOutput, "C:\\out\\a.exe"), {"出力ファイルがオープンできません"},
       {"出力ファイルがオープンできません", "C:\\out\\a.exe"}},
      {outcome(BuildMessage::kCannotEnterFolder, "C:\\src"),
       {"対象となるフォルダが、オープンできません", "C:\\src"},
       {"対象となるフォルダが、オープンできません", "C:\\src"}},
      {outcome(BuildMessage::kCannotEnterFolder, ""), {"対象となるフォルダが、オープンできません"},
       {"対象となるフォルダが、オープンできません"}},
      {outcome(BuildMessage::kFileChanged, "a.txt"), {"入力ファイルのサイズが、変わりました", "a.txt"},
       {"入力ファイルのサイズが、変わりました", "a.txt"}},
      {outcome(BuildMessage::kFileContentChanged, "sub/a.txt"),
       {"入力ファイルの内容が、変わりました", "sub/a.txt"}, {"入力ファイルの内容が、変わりました", "sub/a.txt"}},
      {outcome(BuildMessage::kNameNotUtf8, "not\xFFutf8"),
       {"ファイル名が、正しい UTF-8 ではありません", "not\xFFutf8"},
       {"ファイル名が、正しい UTF-8 ではありません", "not\xFFutf8"}},
      {[] {
         BuildOutcome o;
         o.message = BuildMessage::kDuplicateName;
         o.file = "README.txt";
         o.otherFile = "readme.TXT";
         return o;
       }(),
       {"同じ名前とみなされるファイルがあります", "README.txt", "readme.TXT"},
       {"同じ名前とみなされるファイルがあります", "README.txt", "readme.TXT"}},
      {outcome(BuildMessage::kWriteFailed, "out.exe"), {"出力ファイルに書き込めません", "out.exe"},
       {"出力ファイルに書き込めません", "out.exe"}},
      // The system's reason is the last line, in the box too.
      {outcome(BuildMessage::kCannotOpenOutput, "C:\\out\\a.exe", "Access denied"),
       {"出力ファイルがオープンできません", "Access denied"},
       {"出力ファイルがオープンできません", "C:\\out\\a.exe", "Access denied"}},
      {outcome(BuildMessage::kCannotReadFile, "a.txt", "Sharing violation"),
       {"入力ファイルがオープンできません", "a.txt", "Sharing violation"},
       {"入力ファイルがオープンできません", "a.txt", "Sharing violation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.outcome.message));
    EXPECT_EQ(OutcomeLines(c.outcome, OutcomeView::kMessageBox), c.box);
    EXPECT_EQ(OutcomeLines(c.outcome, OutcomeView::kLine), c.line);
  }
}

}  // namespace
}  // namespace qrv
