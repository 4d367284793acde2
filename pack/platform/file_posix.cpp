// Whole files and fresh files on POSIX hosts.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>

#include "pack/platform/file.h"
#include "pack/platform/fresh_name.h"
#include "pack/platform/reason.h"

namespace qrv {

namespace {

class FreshPosixFile : public OutputFile {
 public:
  FreshPosixFile(int fd, std::string fresh, std::string path)
      : fd_(fd), fresh_(std::move(fresh)), path_(std::move(path)) {}
  ~FreshPosixFile() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(fresh_.c_str());
  }
  bool Write(const void* data, uint32_t n) override { return WriteAll(data, n, nullptr); }
  uint64_t Position() override {
    off_t p = lseek(fd_, 0, SEEK_CUR);
    if (p < 0) RecordFailure();
    return p < 0 ? ~uint64_t(0) : uint64_t(p);
  }
  bool Commit() override {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(fresh_.c_str(), path_.c_str()) != 0) {
      RecordFailure();
      return false;
    }
    committed_ = true;
    return true;
  }
  // Only a help: a file system without it, or a disk too full for all of it, leaves the
  // writes to meet what they meet.
  void Reserve(uint64_t bytes) override {
    if (bytes > 0) fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes));
  }
  int Descriptor() const override { return fd_; }
  bool WritesAt() const override { return true; }
  bool WriteAt(uint64_t offset, const void* data, uint32_t n) override {
    return WriteAll(data, n, &offset);
  }

 private:
  // All n bytes, at the write position or (where `at` is given) at *at, which moves on.
  bool WriteAll(const void* data, uint32_t n, uint64_t* at) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t w = at ? pwrite(fd_, p, n, off_t(*at)) : write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) RecordFailure();
      if (w <= 0) return false;
      p += w;
      n -= uint32_t(w);
      if (at) *at += uint64_t(w);
    }
    return true;
  }

  int fd_;
  std::string fresh_;
  std::string path_;
  bool committed_ = false;
};

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RecordFailure();
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) RecordFailure();
  if (ok && S_ISDIR(st.st_mode)) RecordFailureCode(EISDIR);
  ok = ok && S_ISREG(st.st_mode) && uint64_t(st.st_size) < 0x80000000ull;
  if (ok) {
    try {
      bytes->assign(size_t(st.st_size), '\0');
    } catch (const std::bad_alloc&) {
      ok = false;  // more than this program can hold
    } catch (const std::length_error&) {
      ok = false;
    }
  }
  size_t done = 0;
  while (ok && done < bytes->size()) {
    ssize_t r = read(fd, &(*bytes)[done], bytes->size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) RecordFailure();
    ok = r > 0;
    if (ok) done += size_t(r);
  }
  close(fd);
  return ok;
}

bool MayReplace(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return true;
  int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) {
    RecordFailure();
    return false;
  }
  close(probe);
  return S_ISREG(st.st_mode);
}

std::unique_ptr<OutputFile> CreateFreshFile(const std::string& path) {
  if (path.empty()) return nullptr;
  mode_t mode = 0666;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    const std::string fresh = folder + FreshName(FreshNameValue(uint32_t(getpid()), attempt));
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      RecordFailure();
      return nullptr;
    }
    if (mode != 0666) fchmod(fd, mode);
    return std::unique_ptr<OutputFile>(new FreshPosixFile(fd, fresh, path));
  }
  return nullptr;
}

}  // namespace qrv
