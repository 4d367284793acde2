// The build's file system on POSIX hosts. Names are the host's (UTF-8); entry names are
// converted to the archive's code page with iconv, and files are opened by their own names.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pack/platform/platform.h"
#include "pack/platform/iconv_posix.h"
#include "pack/platform/reason.h"

namespace qrv {

namespace {

class PosixInput : public InputFile {
 public:
  // sizeAtOpen: the length fstat gave right after the open; it stands for "now" until the
  // first read, which saves a second fstat per file.
  PosixInput(int fd, uint64_t sizeAtOpen) : fd_(fd), sizeAtOpen_(sizeAtOpen) {}
  ~PosixInput() override { close(fd_); }
  // Straight into the caller's buffer: one read call per piece, no stream buffer in between.
  uint32_t Read(void* buffer, uint32_t n) override {
    unread_ = false;
    char* p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < n) {
      ssize_t r = read(fd_, p + done, n - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += uint32_t(r);
    }
    return done;
  }
  bool CurrentSize(uint64_t* size) override {
    if (unread_) {
      *size = sizeAtOpen_;
      return true;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
  }

 private:
  int fd_;
  uint64_t sizeAtOpen_;
  bool unread_ = true;
};

class PosixBuildPlatform : public BuildPlatform {
 public:
  explicit PosixBuildPlatform(uint32_t codePage) : codePage_(codePage), encoder_(IconvName(codePage), "UTF-8") {}

  uint32_t CodePage() override { return codePage_; }

  bool EnterFolder(const std::string& folder) override {
    if (chdir(folder.c_str()) == 0) return true;
    RecordFailure();
    return false;
  }

  bool ListFolder(std::vector<ListedFile>* files) override {
    files->clear();
    DIR* dir = opendir(".");
    if (!dir) {
      RecordFailure();
      return false;
    }
    for (;;) {
      errno = 0;
      struct dirent* e = readdir(dir);
      if (!e) break;
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      ListedFile f;
      f.diskName = name;
      if (stat(name.c_str(), &st) == 0) {
        struct stat own;
        if (!S_ISREG(st.st_mode)) {
          f.kind = lstat(name.c_str(), &own) == 0 && S_ISLNK(own.st_mode) ? ItemKind::kLink
                   : S_ISDIR(st.st_mode)                                  ? ItemKind::kFolder
                                                                          : ItemKind::kSpecial;
        }
        f.size = uint64_t(st.st_size);
      }
      // A name that cannot be looked at (a dangling link) is listed; opening it then fails
      // and names it.
      f.encodable = encoder_.Convert(name, &f.archiveName);
      files->push_back(std::move(f));
    }
    // readdir ends with a null both at the end and on an error; only errno tells them apart,
    // and a listing cut short must not pass for the whole folder.
    const bool complete = errno == 0;
    if (!complete) RecordFailure();
    closedir(dir);
    return complete;
  }

  FileIdentity Identify(const std::string& path) override {
    FileIdentity id;
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.volume = uint64_t(st.st_dev);
    id.index = uint64_t(st.st_ino);
    id.size = uint64_t(st.st_size);
    return id;
  }

  std::unique_ptr<InputFile> OpenInput(const std::string& diskName) override {
    // The name may stand for something else by now than the plain file that was listed: a
    // pipe put in its place would block an ordinary open, so open without waiting and take
    // only a regular file.
    int fd = open(diskName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      RecordFailure();
      return nullptr;
    }
    struct stat st;
    // O_NONBLOCK may stay set: it changes nothing for reading a regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<InputFile>(new PosixInput(fd, uint64_t(st.st_size)));
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& path) override {
    return MayReplace(path) ? CreateFreshFile(path) : nullptr;
  }

 private:
  uint32_t codePage_;
  IconvConverter encoder_;  // UTF-8 -> the archive's code page
};

}  // namespace

std::unique_ptr<BuildPlatform> MakeBuildPlatform(uint32_t codePage) {
  return std::unique_ptr<BuildPlatform>(new PosixBuildPlatform(codePage));
}

}  // namespace qrv
