// The platform seam's whole files and fresh files on the host: what a read refuses, and that a
// replaced file is either the new bytes or the old ones, with no fresh file left either way and
// a link at the name replaced, never followed.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/platform/file.h"
#include "pack/platform/reason.h"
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
  } cases[] = {
      {"plain", true, std::string("a\0b\r\n", 5)},
      {"empty", true, ""},
      {"missing", false, ""},
      {"folder", false, ""},
      {"big", false, ""},  // 2^31 bytes and more are refused before anything is read
  };
  for (const auto& c : cases) {
    std::string bytes = "before";
    EXPECT_EQ(ReadWholeFile((dir / c.name).string(), &bytes), c.ok) << c.name;
    if (c.ok) EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

TEST_F(PlatformFileTest, AFreshFileStandsBesideItsNameUntilCommitted) {
  const std::string path = (dir / "out.bin").string();
  WriteFile(path, "old");
  chmod(path.c_str(), 0640);
  {
    std::unique_ptr<OutputFile> out = CreateFreshFile(path);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->Write("new bytes", 9));
    EXPECT_EQ(out->Position(), 9u);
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
    std::unique_ptr<OutputFile> out = CreateFreshFile(path);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->Write("lost", 4));
  }
  EXPECT_EQ(ReadFile(path), "new bytes");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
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

}  // namespace
}  // namespace qrv

TEST(FailureReason, TheSystemsTextIsKeptUntilCleared) {
  qrv::ClearFailure();
  EXPECT_EQ(qrv::LastFailureReason(), "");
  errno = ENOENT;
  qrv::RecordFailure();
  EXPECT_EQ(qrv::LastFailureReason(), "No such file or directory");
  qrv::RecordFailureCode(EACCES);
  EXPECT_EQ(qrv::LastFailureReason(), "Permission denied");
  qrv::ClearFailure();
  EXPECT_EQ(qrv::LastFailureReason(), "");
}
