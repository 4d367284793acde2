// The build's file system on POSIX hosts. Names are the host's (UTF-8); entry names are
// converted to the archive's code page with iconv, and files are opened by their own names
// from the source folder's descriptor.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "pack/platform/platform.h"
#include "container/file_time.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/iconv_posix.h"
#include "pack/platform/kernel_copy_posix.h"
#include "pack/platform/read_at_posix.h"

namespace qrv {

namespace {

// The kernel's copy where there is one (Linux); elsewhere a refusal, and the piece loop copies.
ssize_t CopyFileRange(int in, int out, off_t* outOffset, size_t n) {
#ifdef __linux__
  if (!outOffset) return copy_file_range(in, nullptr, out, nullptr, n, 0);
  loff_t at = *outOffset;
  const ssize_t r = copy_file_range(in, nullptr, out, &at, n, 0);
  *outOffset = off_t(at);
  return r;
#else
  (void)in, (void)out, (void)outOffset, (void)n;
  errno = ENOSYS;
  return -1;
#endif
}

// The errors of a kernel that cannot copy between these two files (another file system, one
// without the copy, an old kernel): the piece loop does the same work.
bool KernelRefuses(int error) {
  return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

class PosixInput : public InputFile {
 public:
  explicit PosixInput(int fd) : fd_(fd) {}
  ~PosixInput() override { close(fd_); }
  // Straight into the caller's buffer: one read call per piece, no stream buffer in between.
  Status Read(void* buffer, uint32_t n, uint32_t* got) override { return ReadUpTo(buffer, n, n, got); }
  // A read of a plain file comes back short only at its end: once the n listed bytes are in,
  // a short answer to the question for n + 1 ends it without another call.
  Status ReadToEnd(void* buffer, uint32_t n, uint32_t* got) override {
    return ReadUpTo(buffer, n + 1, n, got);
  }
  Status ReadAt(uint64_t offset, void* buffer, uint32_t n) override {
    return ReadAllAt(fd_, offset, buffer, n);
  }
  int fd() const { return fd_; }

 private:
  // Up to `want` bytes; a short answer once `enough` are in ends it.
  Status ReadUpTo(void* buffer, uint32_t want, uint32_t enough, uint32_t* got) {
    char* p = static_cast<char*>(buffer);
    *got = 0;
    while (*got < want) {
      ssize_t r = read(fd_, p + *got, want - *got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Status::LastSystemError();
      if (r == 0) break;
      *got += uint32_t(r);
      if (*got >= enough && *got < want) break;
    }
    return Status();
  }

  int fd_;
};

class PosixBuildPlatform : public BuildPlatform {
 public:
  PosixBuildPlatform(uint32_t codePage, KernelCopyCall copy)
      : codePage_(codePage), encoder_(IconvName(codePage), "UTF-8"), copy_(copy) {}

  uint32_t CodePage() override { return codePage_; }

  ~PosixBuildPlatform() override {
    if (folderFd_ >= 0) close(folderFd_);
  }

  // Held open by its descriptor: every later name is opened and looked at from it. Searching
  // it is asked for as well, as entering it would.
  Status OpenFolder(const std::string& folder) override {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::LastSystemError();
    if (faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
      const Status s = Status::LastSystemError();
      close(fd);
      return s;
    }
    if (folderFd_ >= 0) close(folderFd_);
    folderFd_ = fd;
    folder_ = folder;
    return Status();
  }

  Status ListFolder(std::vector<ListedFile>* files) override { return ListFolderAt("", files); }

  Status ListFolderAt(const std::string& folder, std::vector<ListedFile>* files) override {
    files->clear();
    const int fd = openat(folderFd_, folder.empty() ? "." : folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::LastSystemError();
    DIR* dir = fdopendir(fd);
    if (!dir) {
      const Status s = Status::LastSystemError();
      close(fd);
      return s;
    }
    for (;;) {
      errno = 0;
      struct dirent* e = readdir(dir);
      if (!e) break;
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      ListedFile f;
      f.diskName = JoinPath(folder, name);
      if (fstatat(dirfd(dir), name.c_str(), &st, 0) == 0) {
        struct stat own;
        if (!S_ISREG(st.st_mode)) {
          f.kind = fstatat(dirfd(dir), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(own.st_mode)
                       ? ItemKind::kLink
                   : S_ISDIR(st.st_mode) ? ItemKind::kFolder
                                         : ItemKind::kSpecial;
        }
        f.size = uint64_t(st.st_size);
        f.time = EntryTimeOfUnix(int64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec));
        f.readOnly = S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
      }
      // A name that cannot be looked at (a dangling link) is listed; opening it then fails
      // and names it.
      f.encodable = encoder_.Convert(name, &f.archiveName);
      files->push_back(std::move(f));
    }
    // readdir ends with a null both at the end and on an error; only errno tells them apart,
    // and a listing cut short must not pass for the whole folder.
    const Status s = errno == 0 ? Status() : Status::LastSystemError();
    closedir(dir);
    return s;
  }

  FileIdentity Identify(const std::string& path) override {
    FileIdentity id;
    struct stat st;
    if (path.empty() || fstatat(folderFd_, path.c_str(), &st, 0) != 0) return id;
    id.exists = true;
    id.volume = uint64_t(st.st_dev);
    id.index = uint64_t(st.st_ino);
    id.size = uint64_t(st.st_size);
    return id;
  }

  Status OpenInput(const std::string& diskName, std::unique_ptr<InputFile>* in) override {
    in->reset();
    // The name may stand for something else by now than the plain file that was listed: a
    // pipe put in its place would block an ordinary open, so open without waiting and take
    // only a regular file.
    int fd = openat(folderFd_, diskName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status::LastSystemError();
    std::unique_ptr<PosixInput> input(new PosixInput(fd));
    struct stat st;
    // O_NONBLOCK may stay set: it changes nothing for reading a regular file.
    if (fstat(fd, &st) != 0) return Status::LastSystemError();
    if (S_ISDIR(st.st_mode)) return Status::Of(StatusKind::kNotPlainFile, EISDIR);
    if (!S_ISREG(st.st_mode)) return Status::Of(StatusKind::kNotPlainFile);
    *in = std::move(input);
    return Status();
  }

  // The output's folder and those above it, where that folder is missing (as `7z a` makes
  // them): one that is there, link or not, is the user's; anything else (a file on the way,
  // no access) stays for the create to report.
  static Status MakeMissingFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return Status();
    const std::string folder = path.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) == 0 || errno != ENOENT) return Status();
    return MakeFolders(folder);
  }

  Status CreateOutput(const std::string& path, std::unique_ptr<OutputFile>* out) override {
    out->reset();
    // A relative path is taken inside the folder; its fresh file goes beside it there.
    const std::string inside = path.empty() || path[0] == '/' ? path : JoinPath(folder_, path);
    if (Status s = MakeMissingFolder(inside); !s) return s;
    if (Status s = MayReplace(inside); !s) return s;
    return CreateBuildOutput(inside, out);
  }

  // One call for a file that is all there: a copy of n + 1 bytes that comes back with n has
  // met the file's end.
  KernelCopy CopyToEndInKernel(InputFile& in, OutputFile& out, uint32_t n, uint64_t* at,
                               uint32_t* copied) override {
    *copied = 0;
    PosixInput* input = dynamic_cast<PosixInput*>(&in);
    if (refused_ || !input || out.Descriptor() < 0) return KernelCopy::kRefused;
    const uint32_t want = n + 1;
    while (*copied < want) {
      off_t offset = at ? off_t(*at) : 0;
      const ssize_t r = copy_(input->fd(), out.Descriptor(), at ? &offset : nullptr, want - *copied);
      if (at && r > 0) *at += uint64_t(r);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        // Refused before anything went across: the kernel cannot copy between these files.
        if (*copied == 0 && KernelRefuses(errno)) refused_ = true;
        return KernelCopy::kRefused;
      }
      if (r == 0) {
        // Nothing at all where bytes were listed may be a file system that copies nothing
        // (a short copy of 0): the piece loop tells that from a file that has shrunk.
        if (*copied == 0 && n > 0) {
          refused_ = true;
          return KernelCopy::kRefused;
        }
        break;
      }
      *copied += uint32_t(r);
      if (*copied >= n && *copied < want) break;
    }
    return KernelCopy::kCopied;
  }

 private:
  uint32_t codePage_;
  IconvConverter encoder_;  // UTF-8 -> the archive's code page
  KernelCopyCall copy_;
  int folderFd_ = AT_FDCWD;  // the opened folder (until then, the working directory)
  std::string folder_;       // its path as given
  std::atomic<bool> refused_{false};  // the kernel refused a copy: pieces from then on
};

}  // namespace

std::unique_ptr<BuildPlatform> MakeBuildPlatformCopyingBy(uint32_t codePage, KernelCopyCall call) {
  return std::unique_ptr<BuildPlatform>(new PosixBuildPlatform(codePage, call ? call : CopyFileRange));
}

std::unique_ptr<BuildPlatform> MakeBuildPlatform(uint32_t codePage) {
  return std::unique_ptr<BuildPlatform>(new PosixBuildPlatform(codePage, CopyFileRange));
}

}  // namespace qrv
