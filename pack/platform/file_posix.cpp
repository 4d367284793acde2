// Whole files and fresh files on POSIX hosts.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/platform/file.h"
#include "base/fresh_name.h"
#include "pack/platform/reserve_posix.h"

namespace qrv {

namespace {

// A fresh file beside its path. A build's (`locked`) holds a lock on its descriptor until it
// is moved or removed, so that another build never takes it for a leftover.
class FreshPosixFile : public OutputFile {
 public:
  FreshPosixFile(int fd, std::string fresh, std::string path, bool locked)
      : fd_(fd), fresh_(std::move(fresh)), path_(std::move(path)), locked_(locked) {}
  ~FreshPosixFile() override {
    if (!committed_) unlink(fresh_.c_str());  // while the lock still holds the name
    if (fd_ >= 0) close(fd_);
  }
  Status Write(const void* data, uint32_t n) override { return WriteAll(data, n, nullptr); }
  Status Position(uint64_t* position) override {
    const off_t p = lseek(fd_, 0, SEEK_CUR);
    if (p < 0) return Status::LastSystemError();
    *position = uint64_t(p);
    return Status();
  }
  // The close comes first, since it reports what the writes met on some file systems; a
  // second descriptor of the same open file keeps the lock over the move.
  Status Commit() override {
    const int keep = locked_ ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    const int fd = fd_;
    fd_ = -1;
    Status s;
    if (close(fd) != 0 || rename(fresh_.c_str(), path_.c_str()) != 0) {
      s = Status::LastSystemError();
    } else {
      committed_ = true;
    }
    if (keep >= 0) close(keep);
    return s;
  }
  void Reserve(uint64_t bytes) override { ReserveRoom(fd_, bytes); }
  int Descriptor() const override { return fd_; }
  bool WritesAt() const override { return true; }
  Status WriteAt(uint64_t offset, const void* data, uint32_t n) override {
    return WriteAll(data, n, &offset);
  }

 private:
  // All n bytes, at the write position or (where `at` is given) at *at, which moves on.
  Status WriteAll(const void* data, uint32_t n, uint64_t* at) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      // pwrite leaves the descriptor's position alone, which is what lets several threads write at
      // their own offsets.
      ssize_t w = at ? pwrite(fd_, p, n, off_t(*at)) : write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Status::LastSystemError();
      // Without this a write that makes no progress would loop forever.
      if (w == 0) return Status::Of(StatusKind::kShort);
      // A write may take only part: of 10 bytes with 4 taken, the next round starts 4 further on
      // with 6 left.
      p += w;
      n -= uint32_t(w);
      if (at) *at += uint64_t(w);
    }
    return Status();
  }

  int fd_;
  std::string fresh_;
  std::string path_;
  bool locked_;
  bool committed_ = false;
};

// The file behind `fd` as a whole: a failure unless it is a plain file under 2^31 bytes.
Status ReadOpened(int fd, std::string* bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::LastSystemError();
  if (S_ISDIR(st.st_mode)) return Status::Of(StatusKind::kNotPlainFile, EISDIR);
  if (!S_ISREG(st.st_mode)) return Status::Of(StatusKind::kNotPlainFile);
  // Checked before the allocation, so that an oversized file costs no memory.
  if (uint64_t(st.st_size) >= 0x80000000ull) return Status::Of(StatusKind::kTooLarge);
  try {
    bytes->assign(size_t(st.st_size), '\0');
  } catch (const std::bad_alloc&) {
    return Status::Of(StatusKind::kTooLarge);  // more than this program can hold
  } catch (const std::length_error&) {
    return Status::Of(StatusKind::kTooLarge);
  }
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t r = read(fd, &(*bytes)[done], bytes->size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::LastSystemError();
    // The file became shorter after fstat. Bytes added since then are not read, as the size is
    // fixed above.
    if (r == 0) return Status::Of(StatusKind::kEndOfFile);
    done += size_t(r);
  }
  return Status();
}

}  // namespace

Status ReadWholeFile(const std::string& path, std::string* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::LastSystemError();
  const Status s = ReadOpened(fd, bytes);
  close(fd);
  return s;
}

Status MayReplace(const std::string& path) {
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Status();
  // Opened without O_TRUNC, so the probe leaves the contents alone. O_NONBLOCK keeps it from
  // waiting on a FIFO that has no reader.
  int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) return Status::LastSystemError();
  close(probe);
  return S_ISREG(st.st_mode) ? Status() : Status::Of(StatusKind::kNotPlainFile);
}

namespace {

// The folder of `path` with its final '/' ("" for a name of the working directory).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The leftover `name` of the folder `dir` removed when it is a plain file that no one holds
// a lock on and that the name still stands for once this process holds the lock; left as it
// is otherwise.
void RemoveIfLeftover(int dir, const char* name) {
  struct stat named, held;
  if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
      fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    unlinkat(dir, name, 0);
  }
  close(fd);
}

// The leftovers of killed builds in `folder`: every name of the build name's exact shape.
void RemoveBuildLeftovers(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (IsFreshBuildName(e->d_name)) names.push_back(e->d_name);
  }
  for (const std::string& name : names) RemoveIfLeftover(dirfd(dir), name.c_str());
  closedir(dir);
}

// The lock on a build's new file `fd`, and the name `fresh` still its own: a build sweeping
// the folder may have taken the file for a leftover before the lock. False: another name is
// to be tried (the file is the sweeper's to remove). Where the file system has no locks, no
// sweep can lock the file either, and it is written unlocked.
bool HoldAsBuild(int fd, const std::string& fresh) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK && errno != EINTR;
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(fresh.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Status CreateFresh(const std::string& path, bool build, std::unique_ptr<OutputFile>* out) {
  out->reset();
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  mode_t mode = 0666;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  const std::string folder = FolderOf(path);
  if (build) RemoveBuildLeftovers(folder);
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    const uint32_t value = FreshNameValue(uint32_t(getpid()), attempt);
    const std::string fresh = folder + (build ? FreshBuildName(value) : FreshName(value));
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Status::LastSystemError();
    }
    if (build && !HoldAsBuild(fd, fresh)) {
      close(fd);
      continue;
    }
    if (mode != 0666) fchmod(fd, mode);
    out->reset(new FreshPosixFile(fd, fresh, path, build));
    return Status();
  }
  return Status::Of(StatusKind::kSystem, EEXIST);
}

}  // namespace

Status CreateFreshFile(const std::string& path, std::unique_ptr<OutputFile>* out) {
  return CreateFresh(path, false, out);
}

Status CreateBuildOutput(const std::string& path, std::unique_ptr<OutputFile>* out) {
  return CreateFresh(path, true, out);
}

}  // namespace qrv

#include "pack/platform/archive_file.h"
#include "pack/platform/read_at_posix.h"

namespace qrv {

// A descriptor, closed with its owner.
struct ArchiveFile::Handle {
  explicit Handle(int fd) : fd(fd) {}
  ~Handle() { close(fd); }
  const int fd;
};

// Defined here, where Handle is complete, because the unique_ptr member needs its destructor.
ArchiveFile::ArchiveFile() = default;
ArchiveFile::~ArchiveFile() = default;

Status ArchiveFile::Open(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::LastSystemError();
  // Owned from here on, so each refusal below closes the descriptor.
  std::unique_ptr<Handle> handle(new Handle(fd));
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::LastSystemError();
  if (S_ISDIR(st.st_mode)) return Status::Of(StatusKind::kNotPlainFile, EISDIR);
  if (!S_ISREG(st.st_mode)) return Status::Of(StatusKind::kNotPlainFile);
  // The members change only once every check has passed; a failed Open leaves them as they were.
  handle_ = std::move(handle);
  size_ = uint64_t(st.st_size);
  return Status();
}

// Needs a successful Open first, as handle_ is null until then.
Status ArchiveFile::ReadAt(uint64_t offset, void* buffer, uint32_t n) const {
  return ReadAllAt(handle_->fd, offset, buffer, n);
}

}  // namespace qrv
