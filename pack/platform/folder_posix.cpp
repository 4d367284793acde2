// The folder an archive is unpacked into, on POSIX hosts: every entry made and removed
// relative to the folder's descriptor.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pack/platform/extract_folder.h"
#include "pack/platform/platform.h"
#include "base/fresh_name.h"
#include "pack/platform/reserve_posix.h"

namespace qrv {

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string cwd(PATH_MAX, '\0');
  if (!getcwd(&cwd[0], cwd.size())) return path;
  cwd.resize(cwd.find('\0'));
  return cwd + (cwd == "/" ? "" : "/") + path;
}

std::string AbsoluteUtf8Path(const std::string& path) { return AbsolutePath(path); }

std::string FullPathOf(const std::string& folder, const std::string& name) {
  const std::string full = AbsolutePath(folder);
  return full + (!full.empty() && full.back() == '/' ? "" : "/") + name;
}

std::string PathFromWorkingDirectory(const std::string& folder, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : FullPathOf(folder, path);
}

std::string ShownPathFromWorkingDirectoryUtf8(const std::string& folder, const std::string& path) {
  return PathFromWorkingDirectory(folder, path);
}

bool EntryPathFits(const std::string& folder, const std::string& name) {
  return name.size() <= NAME_MAX && FullPathOf(folder, name).size() < PATH_MAX;
}

bool Utf8PathFits(const std::string& folder, const std::string& path) {
  size_t start = 0, leaf = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    if (slash - start > NAME_MAX) return false;
  }
  leaf = path.size() - start;
  if (leaf > NAME_MAX) return false;
  // The fresh file beside it may be longer than the leaf.
  const size_t fresh = sizeof kFreshNameShape - 1;
  const size_t longest = path.size() - leaf + (leaf > fresh ? leaf : fresh);
  return FullPathOf(folder, std::string()).size() + longest < PATH_MAX;
}

namespace {

// The path without its final '/'s ("/" stays), so that its last component is not followed.
std::string WithoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// What stands at the path, its last component not followed: a folder (Status()), a link
// (kLink), something else (kNotFolder), nothing (the system's ENOENT or ENOTDIR).
Status FolderAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Status::LastSystemError();
  if (S_ISLNK(st.st_mode)) return Status::Of(StatusKind::kLink);
  return S_ISDIR(st.st_mode) ? Status() : Status::Of(StatusKind::kNotFolder, ENOTDIR);
}

// The folders above the target: one that is there is the caller's path, followed where it is a
// link; a missing one is made.
Status MakeParents(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Status() : Status::Of(StatusKind::kNotFolder, ENOTDIR);
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Status s = MakeParents(path.substr(0, slash)); !s) return s;
  }
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return Status();
  return Status::LastSystemError();
}

}  // namespace

Status MakeFolders(const std::string& given) {
  const std::string path = WithoutFinalSlash(given);
  const Status there = FolderAt(path);
  if (there.kind() != StatusKind::kSystem) return there;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Status s = MakeParents(path.substr(0, slash)); !s) return s;
  }
  if (mkdir(path.c_str(), 0777) == 0) return Status();
  return errno == EEXIST ? FolderAt(path) : Status::LastSystemError();
}

namespace {

// From this size on an entry gets its room at once: below it the extra call costs more than
// it saves.
constexpr uint32_t kReserveFrom = 1u << 20;

// All n bytes to the descriptor's position.
Status WriteAllTo(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Status::LastSystemError();
    if (w == 0) return Status::Of(StatusKind::kShort);
    p += w;
    n -= size_t(w);
  }
  return Status();
}

// An entry by its descriptor in the folder. Made under its own name, a partial one is removed
// by that name. Made under a fresh name beside a name that exists (`replaces` not empty), it is
// moved over that name only when it is complete, so a failure leaves the old file as it was.
// A subfolder's descriptor (`ownsFolder`) is the entry's to close.
class PosixEntry : public ExtractEntry {
 public:
  PosixEntry(int folder, int fd, std::string name, std::string replaces, bool ownsFolder)
      : folder_(folder), fd_(fd), name_(std::move(name)), replaces_(std::move(replaces)),
        ownsFolder_(ownsFolder) {}
  ~PosixEntry() override {
    if (fd_ >= 0) {
      close(fd_);
      unlinkat(folder_, name_.c_str(), 0);
    }
    if (ownsFolder_) close(folder_);
  }
  Status Write(const void* data, uint32_t n) override { return WriteAllTo(fd_, data, n); }
  Status Close() override {
    const int fd = fd_;
    fd_ = -1;
    // The move replaces whatever has the name (a link itself, never its target).
    if (close(fd) == 0 &&
        (replaces_.empty() ||
         renameat(folder_, name_.c_str(), folder_, replaces_.c_str()) == 0)) {
      return Status();
    }
    const Status s = Status::LastSystemError();
    unlinkat(folder_, name_.c_str(), 0);
    return s;
  }

 private:
  const int folder_;
  int fd_;
  const std::string name_;
  const std::string replaces_;
  const bool ownsFolder_;
};

int CreateExclusively(int folder, const std::string& name) {
  return openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A file of a fresh name in the folder, for the entry `name` that exists already; -1 with
// errno set when none can be made. A folder of that name stays, refused at once rather than
// after the entry's bytes are written.
int CreateBeside(int folder, const std::string& name, std::string* fresh) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    *fresh = FreshName(FreshNameValue(uint32_t(getpid()), attempt));
    const int fd = CreateExclusively(folder, *fresh);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is still EEXIST
}

// A file `name` in the folder `dir` (whose descriptor the entry owns when `owned`). One new
// name in the common case; a name that exists is never truncated or removed first.
Status CreateIn(int dir, bool owned, const std::string& name, uint64_t size,
                std::unique_ptr<ExtractEntry>* entry) {
  entry->reset();
  std::string fresh;
  int fd = CreateExclusively(dir, name);
  if (fd < 0 && errno == EEXIST) fd = CreateBeside(dir, name, &fresh);
  if (fd < 0) return Status::LastSystemError();
  if (size >= kReserveFrom) ReserveRoom(fd, size);
  if (fresh.empty()) {
    entry->reset(new PosixEntry(dir, fd, name, std::string(), owned));
  } else {
    entry->reset(new PosixEntry(dir, fd, fresh, name, owned));
  }
  return Status();
}

// The folder that holds `path` (relative to `top`), each component on the way opened with
// O_NOFOLLOW so that a link planted in a reused folder is never followed (ELOOP or ENOTDIR);
// the last component in *leaf. `top` itself for a bare name, else a descriptor of its own;
// -1 with errno set on failure.
int OpenParent(int top, const std::string& path, std::string* leaf) {
  int dir = top;
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string component = path.substr(start, slash - start);
    const int next = openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (dir != top) close(dir);
    if (next < 0) {
      errno = error;
      return -1;
    }
    dir = next;
  }
  *leaf = path.substr(start);
  return dir;
}

}  // namespace

// The folder's descriptor: every entry is made and removed relative to it.
struct ExtractFolder::State {
  ~State() {
    if (folder >= 0) close(folder);
  }
  int folder = -1;
};

ExtractFolder::ExtractFolder() : state_(new State) {}
ExtractFolder::~ExtractFolder() = default;

Status ExtractFolder::Open(const std::string& path) {
  if (path.empty()) return Status::Of(StatusKind::kNotFolder);
  if (Status s = MakeFolders(path); !s) return s;
  // Made or found a folder of its own: a link put there since is not followed either.
  int fd = open(WithoutFinalSlash(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? Status::Of(StatusKind::kLink) : Status::LastSystemError();
  path_ = path;
  state_->folder = fd;
  return Status();
}

std::string ExtractFolder::PathOf(const std::string& name) const {
  return path_ + (path_.back() == '/' ? "" : "/") + name;
}

Status ExtractFolder::CreateEntry(const std::string& name, uint32_t size,
                                  std::unique_ptr<ExtractEntry>* entry) {
  return CreateIn(state_->folder, false, name, size, entry);
}

Status ExtractFolder::OpenUtf8(const std::string& path) { return Open(path); }

Status ExtractFolder::MakeSubfolder(const std::string& path) {
  std::string leaf;
  const int parent = OpenParent(state_->folder, path, &leaf);
  if (parent < 0) return Status::LastSystemError();
  Status s;
  struct stat st;
  if (mkdirat(parent, leaf.c_str(), 0777) != 0) {
    const int error = errno;
    if (error != EEXIST) {
      s = Status::System(unsigned(error));
    } else if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      s = Status::LastSystemError();
    } else if (S_ISLNK(st.st_mode)) {
      s = Status::Of(StatusKind::kLink);
    } else if (!S_ISDIR(st.st_mode)) {
      s = Status::Of(StatusKind::kNotFolder, ENOTDIR);
    }
  }
  if (parent != state_->folder) close(parent);
  return s;
}

Status ExtractFolder::CreateFileAt(const std::string& path, uint64_t size,
                                   std::unique_ptr<ExtractEntry>* entry) {
  entry->reset();
  std::string leaf;
  const int parent = OpenParent(state_->folder, path, &leaf);
  if (parent < 0) return Status::LastSystemError();
  const bool owned = parent != state_->folder;
  const Status s = CreateIn(parent, owned, leaf, size, entry);
  if (!s && owned) close(parent);
  return s;
}

}  // namespace qrv
