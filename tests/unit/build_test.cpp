// The archive build on real temporary folders through the POSIX platform, with a wrapper that
// counts reads and writes and can make the output fail; format 2's archives read back by
// liblzma and zlib.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/unit/test_files.h"
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pack/build.h"
#include "pack/format1_writer.h"
#include "pack/format2_writer.h"
#include "pack/lzma2_encoder.h"
#include "pack/lzma2_encoder_repeats.h"
#include "pack/platform/pool.h"
#include "pack/platform/kernel_copy_posix.h"
#include "pack/platform/platform.h"
#include "pack/platform/status.h"
#include "container/archive.h"
#include "container/file_time.h"
#include "container/format2.h"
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
using testing_files::Get;
using testing_files::Parse;
using testing_files::Parsed;
using testing_files::ProgramFile;
using testing_files::PeImage;
using testing_files::ProgramFiles;
using testing_files::ProgramRanges;
using testing_files::TempFolder;
using testing_files::Unpack;
using testing_files::UnpackFiltered;
using testing_files::ZlibCrc;

// Byte i is i * 31 + seed * 17 + (i >> 8), cut to 8 bits. Since 31 * 256 is 0 modulo 256, the
// first two terms alone would repeat every 256 bytes; the shift adds one per block, so with seed 1
// byte 0 is 17 and byte 256 is 18. Different small seeds give files of different content, so data
// stored under the wrong name shows.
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
    // The name is copied into a string at once, because the next readdir may overwrite the entry
    // it returned.
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// For the tests where only the set of names matters: readdir promises no order, so a fixed
// expected list needs the sort. It works on its own copy and leaves the caller's vector as it was.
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
  // When this stays false, entries is empty, but bytes still holds the file as it was on disk.
  bool ok = false;
  ArchiveLayout layout;
  Bytes directory;
  std::vector<Entry> entries;
  std::string bytes;
};

// The context is the vector that keeps the directory: OpenArchive asks for room through this
// callback, and the pointer handed back stays good only while that vector is not resized again.
// ReadArchive passes r.directory, so the raw directory text can still be searched after the
// archive has been parsed.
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
  const LayoutFormat* formats[] = {&kFormat1};
  if (OpenArchive(formats, 1, r.bytes.size(), ReadAtMemory, &memory, 932, AllocateDirectory,
                  &r.directory, nullptr, &r.layout, &directory) != ArchiveError::kNone) {
    return r;
  }
  EntryCursor c = FirstEntry(r.layout, directory);
  qrv::Entry v;
  while (NextEntry(&c, &v)) {
    r.entries.push_back({std::string(v.path, v.pathLength),
                         r.bytes.substr(size_t(r.layout.dataOffset + v.offset), size_t(v.size))});
  }
  r.ok = true;
  return r;
}

// ---- a platform that records what the build asks of it ------------------------------------

class TracingPlatform : public BuildPlatform {
 public:
  // The real platform does the work, so the tests see true files; this class only sits between it
  // and the build. The logs and the fault switches are public, and they last from one build to the
  // next until a test resets them.
  TracingPlatform() : inner_(MakeBuildPlatform(932)) {}

  uint64_t writeLimit = UINT64_MAX;  // the output "disk" holds this many bytes
  bool failCommit = false;           // the close fails
  std::vector<uint32_t> writes;      // size of every output write, in order
  std::map<std::string, std::vector<uint32_t>> reads;  // sizes asked of every read, by file

  Status OpenFolder(const std::string& folder) override { return inner_->OpenFolder(folder); }
  Status ListFolder(std::vector<ListedFile>* files) override { return inner_->ListFolder(files); }
  FileIdentity Identify(const std::string& path) override { return inner_->Identify(path); }
  uint32_t CodePage() override { return inner_->CodePage(); }

  // The file is opened first, so a failed open adds no key to reads. The wrapper keeps a pointer
  // to its vector in the map, which holds because std::map never moves its elements when others
  // are inserted. A test must not clear reads while an input is open.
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
      // The size asked for is logged, not the size delivered, and before the read, so a read that
      // fails is recorded too. ReadAt passes through without a log entry.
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
      // Logged before the limit is checked: the write that fails appears in the list as well, with
      // its full size.
      p_->writes.push_back(n);
      // A write that ends exactly at the limit still succeeds. With a limit of 100 and a first
      // write of 50176 bytes, 100 bytes reach the file and the rest is refused. The room left is
      // smaller than n here, so the cast to 32 bits loses nothing.
      if (written_ + n > p_->writeLimit) {
        // A full disk: what fits goes to the file, then the write fails.
        out_->Write(data, uint32_t(p_->writeLimit - written_));
        // Marks the disk as full: a later write finds no room left and fails too, and the
        // subtraction above gives 0 rather than wrapping.
        written_ = p_->writeLimit;
        return Status::System(ENOSPC);
      }
      written_ += n;
      return out_->Write(data, n);
    }
    Status Position(uint64_t* position) override { return out_->Position(position); }
    // With failCommit set the inner Commit is not called, so the real output is dropped
    // uncommitted, and whatever was written so far has to vanish when the object is destroyed.
    Status Commit() override { return p_->failCommit ? Status::System(EIO) : out_->Commit(); }

   private:
    std::unique_ptr<OutputFile> out_;
    TracingPlatform* p_;
    // Counted per output file, so each build gets the whole writeLimit again.
    uint64_t written_ = 0;
  };

  std::unique_ptr<BuildPlatform> inner_;
};

// Calls a function between the listing and the copy.
class Hook : public ProgressObserver {
 public:
  // An empty function is allowed: the hook then only records the figures it is given.
  explicit Hook(std::function<void()> f) : f_(std::move(f)) {}
  void Listed(uint32_t files, uint64_t bytes) override {
    listedFiles = files;
    listedBytes = bytes;
    if (f_) f_();
  }
  // Keeps the last figure reported and adds nothing up, so the final value is right only if the
  // build reports a running total.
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
    // Some tests change the working directory, which belongs to the whole process. It is
    // remembered here and restored in TearDown, before temp_ is destroyed and before another test
    // starts.
    startDir_ = cwd;
    root = temp_.path;
    src = root / "src";
    outDir = root / "out";
    fs::create_directories(src);
    fs::create_directories(outDir);
    // The image is filler of a fixed length with the two letters MZ in front. Its 50176 bytes are
    // the base of every offset the tests compute: the header starts there, and the directory 200
    // bytes later.
    image = Pattern(50176, 99);
    image[0] = 'M';
    image[1] = 'Z';
  }
  void TearDown() override {
    ASSERT_EQ(chdir(startDir_.c_str()), 0);
  }

  // Only points into the fixture's string, so image must stay unchanged while a build uses it.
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
  // Image 50176, header 200, directory 40, data 5 + 1234 and trailer 8 add up to 51663.
  ASSERT_EQ(r.bytes.size(), 51663u);
  EXPECT_EQ(r.bytes.substr(0, 50176), image);
  EXPECT_EQ(r.layout.headerOffset, 50176u);
  // The header's last eight bytes are two little-endian numbers: 2 entries, and 0x28 = 40 bytes of
  // directory. The string lengths are given explicitly here and below because the literals contain
  // NULs, at which a plain conversion would stop.
  EXPECT_EQ(r.bytes.substr(50176 + 192, 8), std::string("\x02\0\0\0\x28\0\0\0", 8));
  EXPECT_EQ(r.bytes.substr(50176, 5), std::string("Demo\0", 5));
  EXPECT_EQ(r.bytes.substr(50176 + 64, 10), std::string("setup.exe\0", 10));
  // The trailer starts at 51663 - 8 = 51655: the tag, then the header's offset in little-endian,
  // 0x0000C400 = 50176.
  EXPECT_EQ(r.bytes.substr(51655), std::string("QRVA\x00\xC4\x00\x00", 8));

  // The directory bytes of the layout, in the order the file system listed the two files.
  const std::vector<std::string> order = FolderOrder(src);
  std::string dir;
  for (const std::string& name : order) {
    // An entry is the size right-aligned in ten columns, a space, the name and a NUL: 10 + 1 + 5 +
    // 1 = 17 bytes for a.txt and 10 + 1 + 10 + 1 = 22 for readme.txt. With the closing NUL the
    // directory has 40.
    dir += name == "a.txt" ? std::string("         5 a.txt\0", 17) : std::string("      1234 readme.txt\0", 22);
  }
  dir += '\0';
  EXPECT_EQ(r.bytes.substr(50376, 40), dir);
  ASSERT_EQ(r.entries.size(), 2u);
  for (const Entry& e : r.entries) EXPECT_EQ(e.data, ReadFile(src / e.name)) << e.name;
}

TEST_F(BuildTest, ListingIsTheFileSystemsOrderOfPlainFiles) {
  // 97 is prime and does not divide 7919, so the 40 names are all different, and they are created
  // out of order: f0, f62, f27 and so on. The sizes run from 0 to 39.
  for (int i = 0; i < 40; ++i) WriteFile(src / ("f" + std::to_string(i * 7919 % 97)), Pattern(size_t(i), unsigned(i)));
  WriteFile(src / ".hidden", "h");
  WriteFile(src / "empty", "");
  WriteFile(src / "my file.txt", "spaces");
  fs::create_directories(src / "sub" / "deeper");
  WriteFile(src / "sub" / "inner.txt", "not packed");
  // The link itself is no folder, but it leads to a device. The build has to look at what the link
  // points to in order to leave it out.
  ASSERT_EQ(symlink("/dev/null", (src / "device").c_str()), 0);  // not a plain file
  const fs::path out = outDir / "x.exe";
  ASSERT_TRUE(Build(src.string(), out.string()).ok());

  const ReadBack r = ReadArchive(out);
  ASSERT_TRUE(r.ok);
  std::vector<std::string> expected;
  // Reading the folder again after the build gives the same order because nothing in it has
  // changed: the output went to the other folder.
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
  // The NUL is part of the search, so a longer name that merely starts with "empty" would not
  // match.
  EXPECT_NE(std::string(r.directory.begin(), r.directory.end()).find(emptyText + '\0'), std::string::npos);
}

TEST_F(BuildTest, PiecesAreCutAsTheCopyCutsThem) {
  // The last read of each file asks for one byte more than is left: a file that gives it has
  // grown since the listing.
  const struct {
    const char* name;
    size_t size;
    // pieces are the sizes written and asked the sizes read. While more than 65536 bytes are left,
    // a read asks for 65536; otherwise it asks for what is left plus one. For 65537 bytes that is
    // 65536 and then 1 + 1 = 2, written as 65536 and 1. An empty file still costs one read and one
    // write of 0 bytes.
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
  // The whole maps are compared, so opening a file that is not listed here, or reading one a
  // second time, fails the test as well.
  EXPECT_EQ(platform.reads, asked);

  // Writes: the image, the header and the directory one write each, then every piece in
  // directory order, then the trailer.
  const ReadBack r = ReadArchive(out);
  ASSERT_TRUE(r.ok);
  std::vector<uint32_t> writes = {50176, 200, r.layout.directoryLength};
  // The order of the files comes from the archive and not from the table, since the file system
  // decides it.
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
  // The longest texts that leave room for their NUL: 63 + 1 fills the 64 bytes of the first field,
  // 127 + 1 the 128 bytes of the second.
  const std::string app(63, 'A'), cmd(127, 'C');
  ASSERT_TRUE(Build(src.string(), out.string(), nullptr, app, cmd).ok());
  std::string h = ReadFile(out).substr(50176, 200);
  EXPECT_EQ(h.substr(0, 64), app + '\0');
  EXPECT_EQ(h.substr(64, 128), cmd + '\0');

  ASSERT_TRUE(Build(src.string(), out.string(), nullptr, "", "").ok());
  h = ReadFile(out).substr(50176, 200);
  // With both texts empty the 192 bytes before the two numbers must all be zero, with nothing left
  // over from memory or from the earlier build.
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
  // Two different bases in one call: "sub" is looked up from the working directory, which is src,
  // and "second.exe" from the folder just found, so the archive is src/sub/second.exe.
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
      {"no output", src.string(), (src / "a.txt" / "z.exe").string(), false},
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

// The output has to be recognised by file identity, not by name: a hard link to it is left out
// too, while a file that is only called like an archive is packed.
TEST_F(BuildTest, TheOutputFileInTheSourceFolderIsNotPackedIntoItself) {
  WriteFile(src / "a.txt", "a");
  ASSERT_TRUE(Build(src.string(), (outDir / "earlier.exe").string()).ok());
  // An existing output inside the source folder is replaced only if it is an archive, so the test
  // starts from a real one.
  fs::copy_file(outDir / "earlier.exe", src / "out.exe");
  // same.exe is the output file under another name; other.exe only looks like it.
  ASSERT_EQ(link((src / "out.exe").c_str(), (src / "same.exe").c_str()), 0);
  WriteFile(src / "other.exe", "old archive");

  // Three ways to write the same path: relative to the source folder, with a dot in it, and
  // through the parent folder. Comparing path texts would miss some of them.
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
    // link fails when the new name already exists, so the old link has to go first.
    fs::remove(src / "same.exe");
    ASSERT_EQ(link((src / "out.exe").c_str(), (src / "same.exe").c_str()), 0);
  }
}

TEST_F(BuildTest, AFileOfTheSourceFolderThatIsNoArchiveIsNeverReplaced) {
  WriteFile(src / "a.txt", "a");
  ASSERT_TRUE(Build(src.string(), (outDir / "earlier.exe").string()).ok());
  const std::string archive = ReadFile(outDir / "earlier.exe");
  std::string noTag = archive;
  // The trailer is the last 8 bytes and starts with its tag, so this spoils the tag's first letter
  // and leaves the length alone.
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
    // The successful build above, and any case before this one, left entries in the log; the check
    // below needs it empty to show that a refused build wrote nothing.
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
  // The file being replaced is not packed into its successor, although it was in the folder when
  // the build listed it.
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
  // Subfolders do not count as files and are not searched, so a folder that holds only folders is
  // as empty as one that holds nothing.
  for (const fs::path& folder : {nothing, onlyFolders}) {
    const BuildOutcome o = Build(folder.string(), out.string());
    EXPECT_EQ(o.message, BuildMessage::kNoFiles) << folder;
    EXPECT_STREQ(BuildMessageText(o.message), "対象となるファイルが、存在しません");
    EXPECT_EQ(ReadFile(out), "keep me");
    EXPECT_TRUE(platform.writes.empty());
  }
  const BuildOutcome o = Build(nothing.string(), (outDir / "new.exe").string());
  EXPECT_EQ(o.message, BuildMessage::kNoFiles);
  // A missing output must not be created either: the build finds out that there is nothing to pack
  // before it leaves an output behind.
  EXPECT_FALSE(fs::exists(outDir / "new.exe"));
}

TEST_F(BuildTest, OutputThatCannotBeOpened) {
  WriteFile(src / "a.txt", "a");
  fs::create_directories(outDir / "a folder");
  WriteFile(root / "stray", "a file");
  // A file where the output's folder would be: no folder can be made there.
  for (const std::string& out : {std::string(), (root / "stray" / "x.exe").string(),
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

// The output's missing folders are made, as `7z a` makes them, by either layout; the fresh file
// goes beside the output and leaves nothing there but the archive. A folder that is there, a
// link to one too, is taken as it is.
TEST_F(BuildTest, TheOutputsMissingFoldersAreMade) {
  WriteFile(src / "a.txt", "a");
  fs::create_directory(outDir / "real");
  fs::create_directory_symlink(outDir / "real", outDir / "link");
  std::unique_ptr<BuildPlatform> utf8 = MakeBuildPlatform(65001);
  const struct {
    fs::path out;     // absolute, or relative: inside the source folder
    fs::path folder;  // where the archive lands
  } cases[] = {
      {outDir / "new" / "x.exe", outDir / "new"},
      {outDir / "a" / "b" / "c" / "x.exe", outDir / "a" / "b" / "c"},
      {"made/x.exe", src / "made"},
      {outDir / "link" / "x.exe", outDir / "real"},
  };
  for (const auto& c : cases) {
    for (bool format2 : {false, true}) {
      const Settings settings{"Demo", src.string(), c.out.string(), ""};
      const BuildOutcome o = format2 ? BuildArchive(settings, Image(), *utf8,
                                                    *MakeFormat2Writer(Compression()))
                                     : Build(src.string(), c.out.string());
      EXPECT_TRUE(o.ok()) << c.out << " " << format2 << ": " << o.file << " " << o.reason;
      EXPECT_EQ(FolderOrder(c.folder), std::vector<std::string>{"x.exe"}) << c.out;
      fs::remove(c.folder / "x.exe");
    }
  }
  EXPECT_EQ(Sorted(FolderOrder(src)), (std::vector<std::string>{"a.txt", "made"}));
}

TEST_F(BuildTest, SourceFolderThatCannotBeEntered) {
  WriteFile(root / "stray.txt", "would be packed from the current folder");
  // The stray file lies in the working directory. A build that took the empty folder name for
  // "here", or carried on after failing to enter a folder, would pack it and succeed.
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
    // Plain text may be replaced here because it lies outside the source folder; the check for an
    // archive does not stop these builds. Its content shows whether a failed build touched it.
    WriteFile(out, "the previous archive");
  }
  // The folders must hold exactly these names, so a temporary file left beside the output or in
  // the source is caught as well. A test that adds source files has to remove them before it calls
  // this.
  void ExpectNothingChanged(const std::string& what) {
    EXPECT_EQ(ReadFile(out), "the previous archive") << what;
    EXPECT_EQ(FolderOrder(outDir), std::vector<std::string>{"old.exe"}) << what;
    EXPECT_EQ(Sorted(FolderOrder(src)), (std::vector<std::string>{"a.txt", "b.txt"})) << what;
  }
  fs::path out;
};

TEST_F(BuildFaultTest, FailedWritesAtEveryRegion) {
  // The data starts at 50411. The limits then fall, in turn, before the first byte, inside the
  // image, the header and the directory, in the second piece of a.txt whichever file comes first,
  // and 3 bytes into the trailer.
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
  // All the writes succeed and only the last step fails, which must count as a failed write: an
  // archive that could not be closed may be incomplete, so it must not take the old one's place.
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
    // The change runs from Listed, when the size is already fixed for the directory but the file
    // has not been copied yet.
    Hook hook([&] { c.change(src / "a.txt"); });
    const BuildOutcome o = Build(src.string(), out.string(), &hook);
    EXPECT_EQ(o.message, c.expected) << c.what;
    EXPECT_EQ(o.file, "a.txt") << c.what;
    EXPECT_EQ(hook.listedFiles, 2u);
    // Removed before it is written again, since after the last case the name is a dangling link,
    // and writing through it would not bring back a plain file.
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
// Reads from the input's own position and moves it on. With outOffset it writes at that offset and
// advances it by what was copied; without, it uses the output's position. The local variable is
// there because copy_file_range wants a loff_t pointer, not an off_t one.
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
// A template, so that each error number gives a separate function that can be passed where the
// platform expects its copy call.
template <int kErrno>
ssize_t RefusedCopy(int, int, off_t*, size_t) {
  ++g_copyCalls;
  errno = kErrno;
  return -1;
}
// A result of 0 is correct for an empty file but means no progress for one that has bytes left.
// The caller has to tell the two apart, or it would loop or leave a gap.
ssize_t NothingCopied(int, int, off_t*, size_t) {
  ++g_copyCalls;
  return 0;
}
ssize_t StopsPartWay(int in, int out, off_t* outOffset, size_t n) {  // 1000 bytes, then a refusal
  // Calls alternate: the first, third and so on copy at most 1000 bytes, those between are
  // refused. The piece loop then has to go on after the bytes already copied, neither repeating
  // nor skipping them.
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
    // -1 leaves the number unchecked. With 4 copiers the limit grows by 3: a refusal that costs
    // one call alone may cost up to 4 when they start together.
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
      // Compared as a condition, because a failed EXPECT_EQ would print both archives, some 250000
      // bytes each.
      EXPECT_TRUE(ReadFile(out) == expected) << what;
      // Copiers that start together may each ask the kernel once before one of them has
      // learnt that it refuses.
      if (c.calls >= 0) EXPECT_LE(g_copyCalls, c.calls + int(copiers) - 1) << what;
      // Each case starts without an output, so it cannot pass on the archive of the one before.
      fs::remove(out);
    }
  }
}

TEST_F(KernelCopyTest, AFileThatChangedIsCaughtOnEveryPath) {
  for (unsigned copiers : {1u, 4u})
  for (KernelCopyCall call : {CountedCopy, RefusedCopy<EXDEV>}) {
    // One byte short, one byte over and empty, against the 70000 that were listed. The kernel path
    // must notice growth just as the piece loop does, although it does not see the bytes itself.
    for (uint64_t size : {69999u, 70001u, 0u}) {
      const std::string saved = ReadFile(src / "a.txt");
      Hook hook([&] { fs::resize_file(src / "a.txt", size); });
      const BuildOutcome o = BuildWith(call, out, &hook, copiers);
      EXPECT_EQ(o.message, BuildMessage::kFileChanged) << size << ", copiers " << copiers;
      EXPECT_EQ(o.file, "a.txt") << size;
      WriteFile(src / "a.txt", saved);
      // ExpectNothingChanged accepts only a.txt and b.txt in the source folder, so the two files
      // this fixture adds are taken away for the check and put back for the next round.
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
  // A link that leads nowhere is not passed over like a folder or a device: the build fails and
  // names it, so no archive is made that silently lacks a file.
  ASSERT_EQ(symlink("nowhere", (src / "a.txt").c_str()), 0);
  for (unsigned copiers : {1u, 4u}) {
    const BuildOutcome o = BuildWith(CountedCopy, out, nullptr, copiers);
    EXPECT_EQ(o.message, BuildMessage::kCannotReadFile) << copiers;
    EXPECT_EQ(o.file, "a.txt") << copiers;
    // The system's own text for the error, unchanged, whether one thread copies or several do.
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
    // The alarm's default action ends the child by a signal, so a build that hangs makes WIFEXITED
    // false in the parent rather than blocking the whole test run.
    alarm(30);
    Hook hook([&] {
      fs::remove(src / "a.txt");
      mkfifo((src / "a.txt").c_str(), 0600);
    });
    const BuildOutcome o = Build(src.string(), out.string(), &hook);
    // 100 reports that the build named some other file, or none, which the parent then sees as a
    // wrong message number.
    _exit(o.file == "a.txt" ? int(o.message) : 100);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the build waited on the pipe";
  EXPECT_EQ(WEXITSTATUS(status), int(BuildMessage::kCannotReadFile));
  // The child's memory was its own, but the pipe it made is on the shared disk, so the parent has
  // to put the original file back before it compares.
  fs::remove(src / "a.txt");
  WriteFile(src / "a.txt", Pattern(70000, 5));
  ExpectNothingChanged("pipe");
}

TEST_F(BuildFaultTest, FilesAndArchivesOfTwoGigabytes) {
  // Sparse files: their length is all that the build looks at before it refuses.
  const fs::path big = src / "big.bin";
  WriteFile(big, "");
  // Growing an empty file by resizing it writes no data, so two gigabytes cost almost no space or
  // time.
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
  // What is left for big.bin after everything else: 2147483647 - 50176 - 200 - 54 - 70010 - 8 =
  // 2147363199. That has ten digits, which just fill the size column, so its entry keeps the 19
  // bytes counted above.
  const uint64_t fits = 0x7FFFFFFFull - 50176 - 200 - directory - 70010 - 8;
  fs::resize_file(big, fits);
  Hook stop([&] { fs::remove(big); });
  o = Build(src.string(), out.string(), &stop);
  // This message shows that the size check was passed: the build got as far as the copy and failed
  // only because the file had gone.
  EXPECT_EQ(o.message, BuildMessage::kCannotReadFile);
  EXPECT_EQ(o.file, "big.bin");
  ExpectNothingChanged("at the limit");

  // The hook deleted the file, so it is made anew, one byte longer.
  WriteFile(big, "");
  fs::resize_file(big, fits + 1);
  o = Build(src.string(), out.string());
  EXPECT_EQ(o.message, BuildMessage::kArchiveTooLarge);
  const std::vector<std::string> order = FolderOrder(src);
  // The sum passes the limit by a single byte and so only at the last file listed. Which one that
  // is depends on the file system, so the name is taken from the folder's order.
  EXPECT_EQ(o.file, order.back()) << "all three are needed to pass the limit";
  fs::remove(big);
  ExpectNothingChanged("over the limit");
}

TEST_F(BuildTest, NamesAreConvertedToTheArchivesCodePage) {
  WriteFile(src / "テスト.txt", "kana");
  // The second byte, 5C, is a backslash when taken alone. A check that went byte by byte would
  // refuse this name as a path, so it has to treat the pair as one character.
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
  // The name is given as it is on disk, since it has no form in the archive's code page.
  EXPECT_EQ(o.file, "smile 😀");
  EXPECT_EQ(ReadArchive(out).entries.size(), 2u);  // the previous archive is still there
}

TEST_F(BuildTest, NamesNoExtractorWouldCreateAreRefused) {
  WriteFile(src / "a.txt", "a");
  const fs::path out = outDir / "u.exe";
  // Both layouts: format 1 checks the names in the archive's code page, format 2 as UTF-16.
  std::unique_ptr<BuildPlatform> utf8 = MakeBuildPlatform(65001);
  auto build = [&](Format format) {
    const Settings settings{"Demo", src.string(), out.string(), "setup.exe"};
    return format == Format::kOne ? Build(src.string(), out.string())
                                  : BuildArchive(settings, Image(), *utf8, *MakeFormat2Writer(Compression()));
  };
  for (Format format : {Format::kOne, Format::kTwo}) {
    for (const char* name : {"CON", "nul.txt", "a:b", "a\\b", "trailing.", "tab\tname", "q?.txt",
                             "a*b", "a<b", "a>b", "a|b", "a\"b"}) {
      WriteFile(src / name, "x");
      const BuildOutcome o = build(format);
      EXPECT_EQ(o.message, BuildMessage::kUnsafeName) << name << ", format " << int(format);
      EXPECT_EQ(o.file, name);
      EXPECT_FALSE(fs::exists(out));
      fs::remove(src / name);
    }
    EXPECT_TRUE(build(format).ok());
    fs::remove(out);
  }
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
    // Only the second twin goes; the first stays in the folder and has to get along with the pairs
    // that follow.
    fs::remove(src / t.second);
  }
  // Full-width and half-width are two names; so are two katakana whose trail bytes are a and A.
  WriteFile(src / "ab.txt", "3");
  // Folding the bytes singly would turn 61 into 41 and make these two names equal; folding whole
  // characters keeps them apart.
  WriteFile(src / "ヂ", "4");  // 83 61
  WriteFile(src / "ア", "5");  // 83 41
  const BuildOutcome o = Build(src.string(), out.string());
  EXPECT_TRUE(o.ok()) << BuildMessageText(o.message) << " " << o.file << " " << o.otherFile;
  // other.txt, the three first twins that were left, and the three files just added.
  EXPECT_EQ(ReadArchive(out).entries.size(), 7u);
}

TEST_F(BuildTest, ObserverSeesTheListingAndTheCopy) {
  WriteFile(src / "a", Pattern(100000, 1));
  WriteFile(src / "b", "");
  Hook hook(nullptr);
  ASSERT_TRUE(Build(src.string(), (outDir / "o.exe").string(), &hook).ok());
  EXPECT_EQ(hook.listedFiles, 2u);
  EXPECT_EQ(hook.listedBytes, 100000u);
  // 100000 bytes go in pieces of 65536 and 34464, so the last report has to be the total so far
  // and not the size of the last piece.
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


// ---- format 2: the compressed build, read back by liblzma and zlib (independent of our code) ----

// What the full check of format 2, as every extractor runs it, says of an archive.
ArchiveError OpenedFormat2(const std::string& archive) {
  ByteView memory = {reinterpret_cast<const uint8_t*>(archive.data()), archive.size()};
  Bytes directory, scratch;
  ArchiveLayout layout;
  uint8_t* buffer = nullptr;
  const LayoutFormat* const formats[] = {&kFormat2};
  return OpenArchive(formats, 1, archive.size(), ReadAtMemory, &memory, 0, AllocateInVector,
                     &directory, &scratch, &layout, &buffer);
}

class Format2Build : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tmp.path / "src";
    fs::create_directories(src);
    image = "MZ stand-in for the format-2 extractor";
  }
  BuildOutcome Build(uint32_t level = 6, unsigned threads = 4, bool wait = false,
                     uint64_t memory = UINT64_MAX) {
    Settings s;
    s.appName = "アプリ";
    s.folder = src.string();
    s.archive = (tmp.path / "out.exe").string();
    s.cmd = "start.exe /q";
    ExtractorImage img{reinterpret_cast<const uint8_t*>(image.data()), uint32_t(image.size())};
    std::unique_ptr<BuildPlatform> platform = MakeBuildPlatform(65001);
    Compression c;
    c.level = level;
    c.threads = threads;
    c.waitAndClean = wait;
    c.memoryLimit = memory;
    c.latestTime = latestTime;
    const fs::path here = fs::current_path();
    BuildOutcome o = BuildArchive(s, img, *platform, *MakeFormat2Writer(c));
    fs::current_path(here);
    return o;
  }
  void Put(const fs::path& relative, const std::string& bytes) {
    fs::create_directories((src / relative).parent_path());
    WriteFile(src / relative, bytes);
  }
  TempFolder tmp{"qrv-f2"};
  fs::path src;
  std::string image;
  uint64_t latestTime = UINT64_MAX;  // Compression::latestTime
};

// Sets a path's time of last write, not following a link.
void SetTime(const fs::path& path, int64_t seconds, long nanoseconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(Format2Build, EachEntryKeepsItsTimeAndReadOnlyMarkClampedToTheLatestTimeGiven) {
  Put("old.txt", "old");
  Put("ro.bin", "read only");
  Put("sub/new.txt", "new");
  fs::create_directories(src / "sub" / "empty");
  fs::permissions(src / "ro.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  SetTime(src / "old.txt", 1234567890, 123456789);
  SetTime(src / "ro.bin", 1700000000, 0);
  SetTime(src / "sub/new.txt", 2000000000, 0);
  SetTime(src / "sub/empty", -86400, 0);  // 1969-12-31
  SetTime(src / "sub", 1500000000, 500);
  const uint64_t limit = EntryTimeOfUnix(1600000000, 0);
  const struct {
    uint64_t latest;
    std::map<std::string, uint64_t> times;
  } rows[] = {
      {UINT64_MAX,
       {{"old.txt", EntryTimeOfUnix(1234567890, 123456700)}, {"ro.bin", EntryTimeOfUnix(1700000000, 0)},
        {"sub/new.txt", EntryTimeOfUnix(2000000000, 0)}, {"sub/empty", EntryTimeOfUnix(-86400, 0)},
        {"sub", EntryTimeOfUnix(1500000000, 500)}}},
      {limit,
       {{"old.txt", EntryTimeOfUnix(1234567890, 123456700)}, {"ro.bin", limit}, {"sub/new.txt", limit},
        {"sub/empty", EntryTimeOfUnix(-86400, 0)}, {"sub", EntryTimeOfUnix(1500000000, 500)}}},
      {0, {{"old.txt", 0}, {"ro.bin", 0}, {"sub/new.txt", 0}, {"sub/empty", 0}, {"sub", 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.latest);
    latestTime = row.latest;
    const BuildOutcome o = Build();
    ASSERT_TRUE(o.ok()) << o.file;
    const std::string archive = ReadFile(tmp.path / "out.exe");
    EXPECT_EQ(OpenedFormat2(archive), ArchiveError::kNone);
    std::map<std::string, uint64_t> times;
    for (const Parsed::Entry& e : Parse(archive).entries) {
      times[e.path] = e.time;
      EXPECT_EQ(e.attributes, e.path == "ro.bin" ? kAttributeReadOnly : 0) << e.path;
    }
    EXPECT_EQ(times, row.times);
  }
  fs::permissions(src / "ro.bin", fs::perms::owner_all);
}

TEST_F(Format2Build, ATreeRoundTripsThroughLiblzma) {
  std::mt19937 rng(1);
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(rng() % 1000) + " of the text\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", text},
      {"bin/tool.dll", text.substr(0, 70000) + std::string(5000, '\0')},
      {"bin/deep/er/est.dat", "deep"},
      {"日本語フォルダ/はじめに.txt", "はじめに"},
      {"Ärger/café naïve.txt", "accented"},
      {"emoji 😀/🎉.txt", "party"},
      {"empty.txt", ""},
  };
  for (const auto& f : files) Put(f.first, f.second);
  fs::create_directories(src / "empty folder");
  fs::create_directories(src / "bin" / "empty too");
  fs::create_directory_symlink("bin", src / "folder link");  // a link to a folder: left out
  ASSERT_TRUE(Build().ok());

  const std::string archive = ReadFile(tmp.path / "out.exe");
  EXPECT_EQ(archive.substr(0, image.size()), image);
  const Parsed p = Parse(archive);
  EXPECT_EQ(p.headerOffset, image.size());
  EXPECT_EQ(p.method, kMethodLzma2);
  EXPECT_EQ(p.name, "アプリ");
  EXPECT_EQ(p.cmd, "start.exe /q");
  EXPECT_LT(p.packed, p.unpacked / 3);
  const std::string stream = Unpack(p);
  ASSERT_EQ(stream.size(), p.unpacked);

  // Every file once, its bytes at its place in the stream and its CRC; every folder before
  // what it holds; the two empty folders kept.
  std::map<std::string, std::string> expected(files.begin(), files.end());
  std::set<std::string> folders, wantFolders = {"bin", "bin/deep", "bin/deep/er", "bin/empty too",
                                                "empty folder", "日本語フォルダ", "Ärger", "emoji 😀"};
  uint64_t offset = 0;
  for (const Parsed::Entry& e : p.entries) {
    const size_t slash = e.path.rfind('/');
    if (slash != std::string::npos) EXPECT_TRUE(folders.count(e.path.substr(0, slash))) << e.path;
    if (e.kind == EntryKind::kFolder) {
      folders.insert(e.path);
      continue;
    }
    ASSERT_TRUE(expected.count(e.path)) << e.path;
    EXPECT_TRUE(stream.substr(size_t(offset), size_t(e.size)) == expected[e.path]) << e.path;
    EXPECT_EQ(e.crc, ZlibCrc(expected[e.path])) << e.path;
    expected.erase(e.path);
    offset += e.size;
  }
  EXPECT_TRUE(expected.empty());
  EXPECT_EQ(folders, wantFolders);
  // And our own reader takes it whole.
  EXPECT_EQ(OpenedFormat2(archive), ArchiveError::kNone);
}

TEST_F(Format2Build, RunsOfX86ProgramFilesGoThroughTheBranchFilterAsRanges) {
  const std::vector<ProgramFile> files = ProgramFiles();
  std::string plain;
  for (const ProgramFile& f : files) Put(f.name, f.bytes), plain += f.bytes;
  ASSERT_TRUE(Build().ok());
  const std::string archive = ReadFile(tmp.path / "out.exe");
  const Parsed p = Parse(archive);
  EXPECT_EQ(p.flags, kFlagX86Ranges);
  EXPECT_EQ(p.x86Ranges, ProgramRanges(files));
  // The stream holds the filtered bytes (liblzma's forward filter's, range by range), and
  // liblzma's inverse gives the files back; so does our reader's check.
  const std::string filtered = UnpackFiltered(p);
  ASSERT_EQ(filtered.size(), plain.size());
  EXPECT_NE(filtered.substr(0x200, 90000), plain.substr(0x200, 90000));
  EXPECT_EQ(filtered.substr(filtered.size() - 5000), plain.substr(plain.size() - 5000));
  EXPECT_TRUE(Unpack(p) == plain);
  EXPECT_EQ(OpenedFormat2(archive), ArchiveError::kNone);
  // Without program files, no table and no flag.
  fs::remove_all(src);
  Put("readme.txt", std::string(5000, 't'));
  ASSERT_TRUE(Build().ok());
  const Parsed q = Parse(ReadFile(tmp.path / "out.exe"));
  EXPECT_EQ(q.flags, 0u);
  EXPECT_TRUE(q.x86Ranges.empty());
}

TEST_F(Format2Build, ProgramCodeThatDoesNotCompressIsStoredWithItsRepeatsAndStillFiltered) {
  // Two x86 images whose code is the same noise: the block of their filtered bytes goes in
  // stored with its repeats (the second image as matches of the first), and the ranges still
  // describe the stream as the decoder gives it out.
  std::mt19937 rng(9);
  std::string code(500000, '\0');  // both images within one block (1 MiB)
  for (char& c : code) c = char(rng());
  const std::string program = PeImage(0x14C, code, std::string(100, 'd'));
  const std::vector<ProgramFile> files = {{"a.dll", program, 0x200, code.size()},
                                          {"b.dll", program, 0x200, code.size()}};
  for (const ProgramFile& f : files) Put(f.name, f.bytes);
  ASSERT_TRUE(Build().ok());
  const std::string archive = ReadFile(tmp.path / "out.exe");
  const Parsed p = Parse(archive);
  ASSERT_EQ(p.method, kMethodLzma2);
  EXPECT_EQ(p.flags, kFlagX86Ranges);
  EXPECT_EQ(p.x86Ranges, ProgramRanges(files));
  const std::string filtered = UnpackFiltered(p);
  ASSERT_EQ(filtered.size(), 2 * program.size());
  EXPECT_NE(filtered.substr(0x200, code.size()), code);
  EXPECT_EQ(filtered.substr(program.size()), filtered.substr(0, program.size()));
  // The stream is the stored-with-repeats encoding of the filtered bytes, its end marker behind.
  std::vector<uint8_t> expected;
  PutStoredWithRepeats(reinterpret_cast<const uint8_t*>(filtered.data()), filtered.size(), 0,
                       true, &expected);
  expected.push_back(0);
  EXPECT_TRUE(p.data == expected);
  EXPECT_LT(p.packed, program.size() + 4096);
  EXPECT_TRUE(Unpack(p) == program + program);
  EXPECT_EQ(OpenedFormat2(archive), ArchiveError::kNone);
}

TEST_F(Format2Build, TheDirectoryIsCompressedWhereThatPaysAndStoredWhereNot) {
  const struct {
    const char* what;
    int files;
    uint8_t method;
  } rows[] = {
      {"one name of one byte: LZMA2 would be larger", 1, kDirectoryStored},
      {"two hundred like names", 200, kDirectoryLzma2},
  };
  for (const auto& r : rows) {
    fs::remove_all(src);
    fs::create_directories(src);
    if (r.files == 1) Put("a", "1");
    for (int i = 0; r.files > 1 && i < r.files; ++i) {
      Put("docs/page-" + std::to_string(i) + ".html", "<p>" + std::to_string(i));
    }
    ASSERT_TRUE(Build().ok()) << r.what;
    const std::string archive = ReadFile(tmp.path / "out.exe");
    const Parsed p = Parse(archive);  // liblzma unpacks it, zlib checks the CRC over it
    EXPECT_EQ(p.directoryMethod, r.method) << r.what;
    EXPECT_EQ(p.entries.size(), size_t(r.files) + (r.files > 1)) << r.what;
    if (r.method == kDirectoryLzma2) {
      EXPECT_LT(p.directoryPackedLength, p.directoryLength / 3) << r.what;
      // The files' CRCs, which the build learns only as it reads them, stand behind the
      // compressed part (the folder's CRC, 0, with it) in one uncompressed chunk, then the end
      // marker.
      size_t files = 0;
      for (const Parsed::Entry& e : p.entries) files += e.kind == EntryKind::kFile;
      const size_t crcs = 4 * files;
      const std::string stored = archive.substr(
          size_t(p.headerOffset) + 45 + p.name.size() + p.cmd.size(), p.directoryPackedLength);
      const std::string tail = stored.substr(stored.size() - crcs - 4);
      EXPECT_EQ(uint8_t(tail[0]), 0x02);
      EXPECT_EQ(Get(tail, 1, 1) << 8 | Get(tail, 2, 1), crcs - 1);
      EXPECT_EQ(tail.substr(3, crcs), p.columns.substr(p.columns.size() - crcs));
      EXPECT_EQ(tail.back(), '\0');
    }
    // Every file's CRC in the directory is its own, whichever way it is stored.
    for (const Parsed::Entry& e : p.entries) {
      if (e.kind == EntryKind::kFile) EXPECT_EQ(e.crc, ZlibCrc(ReadFile(src / e.path))) << e.path;
    }
    EXPECT_EQ(OpenedFormat2(archive), ArchiveError::kNone) << r.what;
  }
}

// A platform that changes one file on the disk when it is opened the second time: after the
// compressed pass took its CRC, before the stored pass writes its bytes into the archive.
class ChangingPlatform : public BuildPlatform {
 public:
  ChangingPlatform(const fs::path& file, const std::string& bytes)
      : inner_(MakeBuildPlatform(65001)), file_(file), bytes_(bytes) {}
  Status OpenFolder(const std::string& folder) override { return inner_->OpenFolder(folder); }
  Status ListFolder(std::vector<ListedFile>* files) override { return inner_->ListFolder(files); }
  Status ListFolderAt(const std::string& folder, std::vector<ListedFile>* files) override {
    return inner_->ListFolderAt(folder, files);
  }
  FileIdentity Identify(const std::string& path) override { return inner_->Identify(path); }
  uint32_t CodePage() override { return inner_->CodePage(); }
  Status CreateOutput(const std::string& path, std::unique_ptr<OutputFile>* out) override {
    return inner_->CreateOutput(path, out);
  }
  Status OpenInput(const std::string& name, std::unique_ptr<InputFile>* in) override {
    if (name == file_.filename().string() && ++opened_ == 2) WriteFile(file_, bytes_);
    return inner_->OpenInput(name, in);
  }

 private:
  std::unique_ptr<BuildPlatform> inner_;
  fs::path file_;
  std::string bytes_;
  int opened_ = 0;
};

TEST_F(Format2Build, AFileThatChangesBeforeTheStoredPassFailsTheBuild) {
  // Data that does not compress: the compressed pass reads both files, gives up, and the
  // stored pass reads them again.
  std::mt19937 rng(11);
  std::string a(40000, 0), b(40000, 0), c(40000, 0);
  for (std::string* t : {&a, &b, &c}) for (char& ch : *t) ch = char(rng());
  Put("a.bin", a);
  Put("b.bin", b);
  Settings s;
  s.folder = src.string();
  s.archive = (tmp.path / "out.exe").string();
  ExtractorImage img{reinterpret_cast<const uint8_t*>(image.data()), uint32_t(image.size())};
  // Same length, other bytes: only its CRC tells, and the message says the content changed.
  ChangingPlatform platform(src / "b.bin", c);
  const fs::path here = fs::current_path();
  const BuildOutcome o = BuildArchive(s, img, platform, *MakeFormat2Writer(Compression()));
  fs::current_path(here);
  EXPECT_EQ(o.message, BuildMessage::kFileContentChanged);
  EXPECT_EQ(o.file, "b.bin");
  EXPECT_FALSE(fs::exists(tmp.path / "out.exe"));
}

TEST_F(Format2Build, TheWaitFlagIsSetOnlyWhenAskedFor) {
  Put("a.txt", "a");
  for (bool wait : {false, true}) {
    ASSERT_TRUE(Build(6, 4, wait).ok());
    EXPECT_EQ(Parse(ReadFile(tmp.path / "out.exe")).flags, wait ? kFlagWaitAndClean : 0u) << wait;
  }
}

TEST_F(Format2Build, ManyBlocksSideBySideMakeOneStream) {
  // More than one window of blocks (8 MiB each), compressible across block borders.
  std::mt19937 rng(3);
  std::string unit(1 << 20, '\0');
  for (char& c : unit) c = char('a' + rng() % 16);
  std::string big;
  for (int i = 0; i < 40; ++i) big += unit.substr(0, (1 << 20) - i) + std::to_string(i);
  Put("big.txt", big);
  Put("small.txt", "small");
  ASSERT_TRUE(Build(1, 3).ok());
  const Parsed p = Parse(ReadFile(tmp.path / "out.exe"));
  ASSERT_EQ(p.method, kMethodLzma2);
  ASSERT_EQ(p.entries.size(), 2u);
  const bool bigFirst = p.entries[0].path == "big.txt";
  EXPECT_TRUE(Unpack(p) == (bigFirst ? big + "small" : "small" + big));
  // Repeats of one 1 MiB piece: blocks found their matches in their primers.
  EXPECT_LT(p.packed, uint64_t(unit.size()));
}

TEST_F(Format2Build, TheBytesDoNotDependOnTheNumberOfCoresOrTheMemory) {
  // 13 MiB in 4 blocks: one block at a time with one core (a window per block, each primed by
  // the ones before), three at a time (then the last alone), all four at once with eight
  // threads, and with a memory limit that lets fewer blocks at once than the threads ask for
  // (a limit below one block's needs still encodes one). Program files among them: their code
  // through the x86 filter.
  std::mt19937 rng(4);
  std::string text;
  while (text.size() < (12u << 20)) text += "word" + std::to_string(rng() % 50000) + (rng() % 9 ? " " : "\n");
  std::map<std::string, std::string> files = {{"a.txt", text}, {"b.txt", text.substr(3u << 20, 1u << 20)}};
  for (const ProgramFile& f : ProgramFiles()) files[f.name] = f.bytes;
  for (const auto& [name, bytes] : files) Put(name, bytes);
  const uint64_t one = Lzma2MemoryPerBlock(Lzma2OptionsFor(1, text.size() + (1u << 20)));
  const struct {
    unsigned threads;
    uint64_t memory;
  } rows[] = {{1, UINT64_MAX}, {3, UINT64_MAX}, {8, UINT64_MAX}, {12, UINT64_MAX},
              {8, 1}, {8, 3 * one}, {2, 64u << 20}};
  std::string first;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.threads) + " threads, memory " + std::to_string(row.memory));
    ASSERT_TRUE(Build(1, row.threads, false, row.memory).ok());
    const std::string archive = ReadFile(tmp.path / "out.exe");
    if (first.empty()) {
      first = archive;
      const Parsed p = Parse(archive);
      ASSERT_EQ(p.method, kMethodLzma2);
      EXPECT_EQ(p.x86Ranges.size(), 3u);
      std::string stream;
      for (const Parsed::Entry& e : p.entries) stream += files[e.path];
      EXPECT_TRUE(Unpack(p) == stream);
    } else {
      EXPECT_TRUE(archive == first) << "the archive differs from the one built with one core";
    }
  }
}

// The address space the process has, in bytes (VmSize).
uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) << 10;
  }
  return 0;
}

TEST_F(Format2Build, TooLittleMemoryStopsTheBuildAndLeavesNothing) {
  // An address space that holds the build's own buffers but not one encoder's match finder
  // (some 40 MiB for these 6 MiB at level 6): with the default limit, derived from that
  // space, and with a limit given that is larger than the space.
  std::mt19937 rng(8);
  std::string text;
  while (text.size() < (6u << 20)) text += "token" + std::to_string(rng() % 90000) + " ";
  Put("a.txt", text);
  for (uint64_t memory : {uint64_t(0), uint64_t(8) << 30}) {
    SCOPED_TRACE(memory);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlim_t room = rlim_t(AddressSpaceInUse() + (24u << 20));
      struct rlimit limit = {room, room};
      setrlimit(RLIMIT_AS, &limit);
      const BuildOutcome o = Build(6, 4, false, memory ? memory : DefaultMemoryLimit());
      _exit(int(o.message));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(BuildMessage::kOutOfMemory));
    EXPECT_STREQ(BuildMessageText(BuildMessage::kOutOfMemory), "メモリが不足しています");
    EXPECT_FALSE(fs::exists(tmp.path / "out.exe"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"src"}) << "a temporary file is left";
  }
  ASSERT_TRUE(Build().ok());  // without the limit it builds
}

TEST_F(Format2Build, DataThatDoesNotCompressIsStored) {
  std::mt19937 rng(5);
  for (int f = 0; f < 3; ++f) {
    std::string noise(300000 + f, '\0');
    for (char& c : noise) c = char(rng());
    Put("noise" + std::to_string(f) + ".bin", noise);
  }
  ASSERT_TRUE(Build().ok());
  const std::string archive = ReadFile(tmp.path / "out.exe");
  const Parsed p = Parse(archive);
  EXPECT_EQ(p.method, kMethodStored);
  EXPECT_EQ(p.prop, 0);
  EXPECT_EQ(p.packed, p.unpacked);
  std::string stored;
  for (const Parsed::Entry& e : p.entries) stored += ReadFile(src / e.path);
  EXPECT_TRUE(Unpack(p) == stored);
  // Never more than the stored bytes and the archive's own fields, the directory no larger
  // than its columns.
  size_t columns = 0;
  for (const Parsed::Entry& e : p.entries) columns += 24 + e.path.size();
  EXPECT_EQ(p.directoryLength, columns);
  EXPECT_LE(p.directoryPackedLength, columns);
  const size_t fields = image.size() + 45 + strlen("アプリ") + strlen("start.exe /q") + 16 +
                        p.directoryPackedLength;
  EXPECT_EQ(archive.size(), fields + p.unpacked);
}

TEST_F(Format2Build, DataThatStopsPayingWhileItIsStillReadIsStored) {
  // One block at a time: the stream outgrows the files while the last one is being read; the
  // files are then stored, each read a third time and its CRC compared with the first.
  std::mt19937 rng(6);
  std::string all;
  for (int f = 0; f < 3; ++f) {
    std::string noise((1u << 20) + f, '\0');
    for (char& c : noise) c = char(rng());
    Put("noise" + std::to_string(f) + ".bin", noise);
  }
  ASSERT_TRUE(Build(0, 1).ok());
  const Parsed p = Parse(ReadFile(tmp.path / "out.exe"));
  EXPECT_EQ(p.method, kMethodStored);
  std::string stored;
  for (const Parsed::Entry& e : p.entries) {
    const std::string bytes = ReadFile(src / e.path);
    EXPECT_EQ(e.crc, ZlibCrc(bytes)) << e.path;
    stored += bytes;
  }
  EXPECT_TRUE(Unpack(p) == stored);
}

TEST_F(Format2Build, NamesAreRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* path;
    BuildMessage message;
  } cases[] = {{"CON.txt", BuildMessage::kUnsafeName},
               {"x:y", BuildMessage::kUnsafeName},
               {"trailing.", BuildMessage::kUnsafeName},
               {"back\\slash", BuildMessage::kUnsafeName},
               {"README.TXT", BuildMessage::kDuplicateName},
               {"not\xFFutf8", BuildMessage::kNameNotUtf8},
               {"surrogate\xED\xA0\x80", BuildMessage::kNameNotUtf8}};
  for (const auto& c : cases) {
    fs::remove_all(src);
    Put("readme.txt", "r");
    Put(c.path, "bad");
    WriteFile(tmp.path / "out.exe", "old");
    const BuildOutcome o = Build();
    EXPECT_EQ(o.message, c.message) << c.path;
    EXPECT_NE(o.file.find(c.message == BuildMessage::kDuplicateName ? "" : c.path), std::string::npos)
        << c.path << ": " << o.file;
    if (c.message == BuildMessage::kDuplicateName) {  // both named, as format 1 names them
      EXPECT_EQ(o.file + " " + o.otherFile, "README.TXT readme.txt");
    }
    EXPECT_EQ(ReadFile(tmp.path / "out.exe"), "old") << c.path;
  }
  // A path longer than an archive holds.
  fs::remove_all(src);
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += std::string(200, 'd' + char(i)) + "/";
  Put(deep + "f", "f");
  EXPECT_EQ(Build().message, BuildMessage::kPathTooLong);
}

TEST_F(Format2Build, TheOutputInsideTheFolderIsNotPacked) {
  Put("a.txt", "a");
  Settings s;
  ASSERT_TRUE(Build().ok());
  // Build again with the archive inside the source folder, under a subfolder.
  fs::create_directories(src / "out");
  fs::rename(tmp.path / "out.exe", src / "out" / "x.exe");
  fs::create_hard_link(src / "out" / "x.exe", tmp.path / "out.exe");
  ASSERT_TRUE(Build().ok());
  const Parsed p = Parse(ReadFile(tmp.path / "out.exe"));
  for (const Parsed::Entry& e : p.entries) EXPECT_NE(e.path, "out/x.exe");
}

TEST_F(Format2Build, AFileOver2GiBPacks) {
  struct statvfs fsinfo;
  ASSERT_EQ(statvfs(tmp.path.c_str(), &fsinfo), 0);
  const uint64_t size = (uint64_t(1) << 31) + 12345;
  {
    std::ofstream f(src / "sparse.bin", std::ios::binary);
    f.seekp(std::streamoff(size - 4));
    f.write("tail", 4);
  }
  struct stat st;
  ASSERT_EQ(stat((src / "sparse.bin").c_str(), &st), 0);
  if (uint64_t(st.st_blocks) * 512 > (64u << 20)) GTEST_SKIP() << "the file system makes no sparse files";
  ASSERT_TRUE(Build(0, 8).ok());
  const std::string archive = ReadFile(tmp.path / "out.exe");
  const Parsed p = Parse(archive);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.entries[0].size, size);
  EXPECT_EQ(p.unpacked, size);
  EXPECT_EQ(p.method, kMethodLzma2);
  EXPECT_LT(p.packed, uint64_t(1) << 24);
  const std::string stream = Unpack(p);
  ASSERT_EQ(stream.size(), size);
  EXPECT_EQ(stream.substr(stream.size() - 4), "tail");
  EXPECT_EQ(p.entries[0].crc, ZlibCrc(stream));
}

}  // namespace
}  // namespace qrv
