// The platform seam's whole files and fresh files on the host: what a read refuses, and that a
// replaced file is either the new bytes or the old ones, with no fresh file left either way and
// a link at the name replaced, never followed.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/platform/archive_file.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/file.h"
#include "pack/platform/status.h"
#include "tests/unit/test_files.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using testing_files::WriteFile;

class PlatformFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_.path;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing_files::TempFolder temp_{"qrv-file"};
  fs::path dir;
};

TEST_F(PlatformFileTest, WholeFileReads) {
  WriteFile(dir / "plain", std::string("a\0b\r\n", 5));
  WriteFile(dir / "empty", "");
  fs::create_directory(dir / "folder");
  {
    std::ofstream big(dir / "big", std::ios::binary);  // sparse: only its length is looked at
  }
  fs::resize_file(dir / "big", uint64_t(1) << 31);
  const struct {
    const char* name;
    bool ok;
    std::string bytes;
    StatusKind kind;
    const char* text;  // the reason the value carries
  } cases[] = {
      {"plain", true, std::string("a\0b\r\n", 5), StatusKind::kOk, ""},
      {"empty", true, "", StatusKind::kOk, ""},
      {"missing", false, "", StatusKind::kSystem, "No such file or directory"},
      {"folder", false, "", StatusKind::kNotPlainFile, "Is a directory"},
      // 2^31 bytes and more are refused before anything is read
      {"big", false, "", StatusKind::kTooLarge, ""},
  };
  for (const auto& c : cases) {
    std::string bytes = "before";
    const Status s = ReadWholeFile((dir / c.name).string(), &bytes);
    EXPECT_EQ(bool(s), c.ok) << c.name;
    EXPECT_EQ(s.kind(), c.kind) << c.name;
    EXPECT_EQ(s.text(), c.text) << c.name;
    if (c.ok) EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

TEST_F(PlatformFileTest, AFreshFileStandsBesideItsNameUntilCommitted) {
  const std::string path = (dir / "out.bin").string();
  WriteFile(path, "old");
  chmod(path.c_str(), 0640);
  {
    std::unique_ptr<OutputFile> out;
    ASSERT_TRUE(CreateFreshFile(path, &out));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->Write("new bytes", 9));
    uint64_t position = 0;
    ASSERT_TRUE(out->Position(&position));
    EXPECT_EQ(position, 9u);
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 2u);
    const std::string& fresh = names[0] == "out.bin" ? names[1] : names[0];
    EXPECT_EQ(fresh.size(), sizeof kFreshNameShape - 1) << fresh;
    EXPECT_EQ(fresh.substr(0, 4), "~qrv");
    EXPECT_EQ(fresh.substr(12), ".tmp");
    EXPECT_EQ(ReadFile(path), "old");  // not yet
    ASSERT_TRUE(out->Commit());
  }
  EXPECT_EQ(ReadFile(path), "new bytes");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the permissions of the file it replaced

  // Without a Commit the old file stays and the fresh one goes.
  {
    std::unique_ptr<OutputFile> out;
    ASSERT_TRUE(CreateFreshFile(path, &out));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->Write("lost", 4));
  }
  EXPECT_EQ(ReadFile(path), "new bytes");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST(FreshNames, ABuildsNameSaysWhatItIs) {
  EXPECT_EQ(FreshBuildName(0x0123ABCDu), "~qrv0123ABCD.quorvane-build.tmp");
  EXPECT_EQ(FreshBuildName(0u).size(), sizeof kBuildNameShape - 1);
  EXPECT_EQ(StagingName(0x0123ABCDu), "~qrvabcdklmn.unpacking");
  EXPECT_EQ(StagingName(0xFFFFFFFFu), "~qrvpppppppp.unpacking");
  // Which of a build's name, a fresh file's and a staging folder's each name is.
  const struct {
    const char* name;
    bool build, fresh, staging;
  } cases[] = {
      {"~qrv0123ABCD.quorvane-build.tmp", true, false, false},
      {"~qrvFFFFFFFF.quorvane-build.tmp", true, false, false},
      {"~qrv0123abcd.quorvane-build.tmp", false, false, false},  // upper case is written
      {"~qrv0123ABC.quorvane-build.tmp", false, false, false},
      {"~qrv0123ABCDE.quorvane-build.tmp", false, false, false},
      {"~qrv0123ABCG.quorvane-build.tmp", false, false, false},
      {"~qrv0123ABCD.quorvane-build.tmp.old", false, false, false},
      {"x~qrv0123ABCD.quorvane-build.tmp", false, false, false},
      {"~qrv0123ABCD.tmp", false, true, false},  // the fresh name of a file that is no archive
      {"~qrv0123abcd.tmp", false, false, false},
      {"~qrv0123ABCD.tmpx", false, false, false},
      {"~QRV0123ABCD.quorvane-build.tmp", false, false, false},
      {"~qrvabcdklmn.unpacking", false, false, true},
      {"~qrvaaaaaaaq.unpacking", false, false, false},  // letters a to p only
      {"~qrvaaaaaaaA.unpacking", false, false, false},
      {"~qrvaaaaaaa.unpacking", false, false, false},
      {"~qrv0123ABCD.unpacking", false, false, false},
      {"~qrvaaaaaaaa.unpacking.old", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFreshBuildName(c.name), c.build) << c.name;
    EXPECT_EQ(IsFreshName(c.name), c.fresh) << c.name;
    EXPECT_EQ(IsStagingName(c.name), c.staging) << c.name;
  }
}

TEST_F(PlatformFileTest, ABuildRemovesOnlyTheLeftoversNoRunningBuildHolds) {
  // Another build, running: a child process that made its archive's fresh file and holds it.
  int ready[2], finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(finish[1]);
    std::unique_ptr<OutputFile> other;
    const bool made = CreateBuildOutput((dir / "other.exe").string(), &other) &&
                      other->Write("running", 7);
    char c = made ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(finish[0], &c, 1) < 0) _exit(2);
    _exit(0);  // killed, as it were: its fresh file stays behind
  }
  close(ready[1]);
  close(finish[0]);
  char made = 0;
  ASSERT_EQ(read(ready[0], &made, 1), 1);
  ASSERT_EQ(made, 'y');
  std::vector<std::string> held;
  for (const std::string& name : Names()) {
    if (IsFreshBuildName(name)) held.push_back(name);
  }
  ASSERT_EQ(held.size(), 1u);

  // A killed build's leftover, and names that are none.
  WriteFile(dir / "~qrv0000ABCD.quorvane-build.tmp", "killed");
  const std::vector<std::string> others = {
      "~qrv0000ABCD.tmp", "~qrv0000abcd.quorvane-build.tmp", "~qrv0000ABCD.quorvane-build.tmp.x",
      "x~qrv0000ABCE.quorvane-build.tmp", "target"};
  for (const std::string& name : others) WriteFile(dir / name, name);
  fs::create_directory(dir / "~qrv0000ABCF.quorvane-build.tmp");
  fs::create_symlink("target", dir / "~qrv0000ABD0.quorvane-build.tmp");

  const auto build = [&](size_t heldBesideIt) {
    std::unique_ptr<OutputFile> out;
    ASSERT_TRUE(CreateBuildOutput((dir / "out.exe").string(), &out));
    size_t files = 0;  // of the build name's shape: its own and those held
    for (const std::string& name : Names()) {
      files += IsFreshBuildName(name) && fs::is_regular_file(fs::symlink_status(dir / name));
    }
    EXPECT_EQ(files, 1 + heldBesideIt);
    ASSERT_TRUE(out->Write("archive", 7));
    ASSERT_TRUE(out->Commit());
  };
  build(1);
  std::vector<std::string> expected = others;
  for (const char* name : {"out.exe", "~qrv0000ABCF.quorvane-build.tmp",
                           "~qrv0000ABD0.quorvane-build.tmp"}) {
    expected.push_back(name);
  }
  expected.push_back(held[0]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(ReadFile(dir / held[0]), "running");
  for (const std::string& name : others) EXPECT_EQ(ReadFile(dir / name), name);
  EXPECT_TRUE(fs::is_symlink(dir / "~qrv0000ABD0.quorvane-build.tmp"));

  // Once the other build is gone, what it left is a leftover too.
  close(finish[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  build(0);
  expected.erase(std::find(expected.begin(), expected.end(), held[0]));
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(ReadFile(dir / "out.exe"), "archive");
}

TEST_F(PlatformFileTest, WholeFileWrites) {
  // A link planted at the name is replaced by the file; what it pointed to stays as it was.
  WriteFile(dir / "target", "target");
  fs::create_symlink(dir / "target", dir / "linked");
  ASSERT_TRUE(WriteWholeFile((dir / "linked").string(), "written"));
  EXPECT_FALSE(fs::is_symlink(dir / "linked"));
  EXPECT_EQ(ReadFile(dir / "linked"), "written");
  EXPECT_EQ(ReadFile(dir / "target"), "target");

  // Refused: nothing is written and no fresh file is left.
  fs::create_directory(dir / "folder");
  for (const std::string& path : {std::string(), (dir / "folder").string(),
                                  (dir / "no such folder" / "x").string()}) {
    EXPECT_FALSE(WriteWholeFile(path, "x")) << path;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "linked", "target"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));

  ASSERT_TRUE(WriteWholeFile((dir / "empty").string(), ""));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

// The cases both halves record alike, each on the value of the call that met it.
TEST_F(PlatformFileTest, TheSameCaseIsTheSameStatusOnEitherHalf) {
  WriteFile(dir / "plain", "12345");
  fs::create_directory(dir / "folder");
  ArchiveFile archive;
  Status s = archive.Open((dir / "folder").string());
  EXPECT_EQ(s.kind(), StatusKind::kNotPlainFile);
  EXPECT_EQ(s.text(), "Is a directory");
  ASSERT_TRUE(archive.Open((dir / "plain").string()));
  char bytes[8];
  EXPECT_TRUE(archive.ReadAt(1, bytes, 4));
  s = archive.ReadAt(3, bytes, 4);  // the file ends first: no error of the system's
  EXPECT_EQ(s.kind(), StatusKind::kEndOfFile);
  EXPECT_EQ(s.text(), "");
  // The reader's callback keeps the failure for its caller to tell.
  EXPECT_FALSE(ArchiveFile::ReadAtCallback(&archive, 9, bytes, 1));
  EXPECT_EQ(archive.lastFailure().kind(), StatusKind::kEndOfFile);

  for (const fs::path& p : {dir / "plain", dir / "plain" / "below"}) {
    ExtractFolder folder;
    s = folder.Open(p.string());
    EXPECT_FALSE(s) << p;
    EXPECT_EQ(s.kind(), StatusKind::kNotFolder) << p;
    EXPECT_EQ(s.text(), "Not a directory") << p;
  }
  EXPECT_TRUE(MakeFolders((dir / "a" / "b" / "c").string()));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
}

}  // namespace
}  // namespace qrv

// The reason is made once, on the value, where the call failed: nothing picked up later.
TEST(Status, TheSystemsTextTravelsOnTheValue) {
  EXPECT_TRUE(qrv::Status().ok());
  EXPECT_EQ(qrv::Status().text(), "");
  errno = ENOENT;
  const qrv::Status missing = qrv::Status::LastSystemError();
  errno = EACCES;  // a later failure changes nothing of the value made before it
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.kind(), qrv::StatusKind::kSystem);
  EXPECT_EQ(missing.code(), unsigned(ENOENT));
  EXPECT_EQ(missing.text(), "No such file or directory");
  EXPECT_EQ(qrv::Status::System(EACCES).text(), "Permission denied");
  // A failure of our own has no text unless the system has a code for the same case.
  EXPECT_EQ(qrv::Status::Of(qrv::StatusKind::kEndOfFile).text(), "");
  EXPECT_EQ(qrv::Status::Of(qrv::StatusKind::kNotFolder, ENOTDIR).text(), "Not a directory");
  EXPECT_FALSE(qrv::SystemErrorText(0xFFFFFFu).empty());
}
