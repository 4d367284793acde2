// Whole files and fresh files on POSIX hosts.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>

#include "pack/platform/file.h"
#include "base/fresh_name.h"
#include "pack/platform/reserve_posix.h"

namespace qrv {

namespace {

// Owns both the open descriptor and the fresh name on disk. Until committed_ is set, destruction
// removes the fresh file, so a caller that gives up at any point only has to drop the object.
class FreshPosixFile : public OutputFile {
 public:
  FreshPosixFile(int fd, std::string fresh, std::string path)
      : fd_(fd), fresh_(std::move(fresh)), path_(std::move(path)) {}
  ~FreshPosixFile() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(fresh_.c_str());
  }
  Status Write(const void* data, uint32_t n) override { return WriteAll(data, n, nullptr); }
  Status Position(uint64_t* position) override {
    const off_t p = lseek(fd_, 0, SEEK_CUR);
    if (p < 0) return Status::LastSystemError();
    *position = uint64_t(p);
    return Status();
  }
  Status Commit() override {
    const int fd = fd_;
    // Given up before the close, whatever its outcome: the destructor must not close the same
    // number again, since another thread may have been given it meanwhile.
    fd_ = -1;
    // The close comes first because some file systems report a failed write only there; the rename
    // is then skipped and the old file stays. The rename swaps the name in one step, so a reader
    // finds either the old file or the complete new one.
    if (close(fd) != 0 || rename(fresh_.c_str(), path_.c_str()) != 0) {
      return Status::LastSystemError();
    }
    committed_ = true;
    return Status();
  }
  void Reserve(uint64_t bytes) override { ReserveRoom(fd_, bytes); }
  int Descriptor() const override { return fd_; }
  bool WritesAt() const override { return true; }
  Status WriteAt(uint64_t offset, const void* data, uint32_t n) override {
    // Passes the address of its own copy of the offset, so the caller's value does not move.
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

Status CreateFreshFile(const std::string& path, std::unique_ptr<OutputFile>* out) {
  out->reset();
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  mode_t mode = 0666;
  struct stat st;
  // Permission bits only, without the file type; fchmod below applies them free of the umask, so
  // replacing a 0755 file gives 0755 again.
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  const size_t slash = path.find_last_of('/');
  // Keeps the slash: "a/b" gives "a/", "/b" gives "/", and a bare "b" gives an empty folder,
  // meaning the current directory.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    const std::string fresh = folder + FreshName(FreshNameValue(uint32_t(getpid()), attempt));
    // O_EXCL makes the create fail on any existing name, a link included, so nobody else's file is
    // opened.
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a taken name is worth another attempt; other errors, such as a missing folder, end
      // the search at once.
      if (errno == EEXIST) continue;
      return Status::LastSystemError();
    }
    if (mode != 0666) fchmod(fd, mode);
    out->reset(new FreshPosixFile(fd, fresh, path));
    return Status();
  }
  return Status::Of(StatusKind::kSystem, EEXIST);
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
