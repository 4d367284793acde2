// The folder an archive is unpacked into, on POSIX hosts: every entry made and removed
// relative to the folder's descriptor.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "pack/platform/extract_folder.h"
#include "pack/platform/platform.h"
#include "base/fresh_name.h"
#include "pack/platform/reserve_posix.h"
#include "container/file_time.h"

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

// The folder itself where it exists, else the nearest folder above it that does: the one the
// missing part will be made in.
Status FreeSpaceOf(const std::string& path, uint64_t* bytes) {
  std::string at = AbsolutePath(path);
  struct statvfs fs;
  while (statvfs(at.c_str(), &fs) != 0) {
    const size_t slash = at.find_last_of('/');
    if (errno != ENOENT || slash == std::string::npos || at == "/") {
      return Status::LastSystemError();
    }
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  *bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
  return Status();
}

Status FreeSpaceOfUtf8(const std::string& path, uint64_t* bytes) {
  return FreeSpaceOf(path, bytes);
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

// The identities (device and inode) of every file and folder this run made, for the writers
// side by side: a name that leads to one of them is an alias the file system gives it (a short
// name, a case-blind folder), and an entry written there would overwrite another.
class MadeHere {
 public:
  void Add(const struct stat& st) {
    std::lock_guard<std::mutex> held(mutex_);
    made_.insert({st.st_dev, st.st_ino});
  }
  bool Holds(const struct stat& st) const {
    std::lock_guard<std::mutex> held(mutex_);
    return made_.count({st.st_dev, st.st_ino}) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> made_;
};

// How a finished file gets its name. A file opened with O_TMPFILE has none until linked: by
// its descriptor (AT_EMPTY_PATH, which older kernels allow only to privileged callers) or
// through /proc/self/fd. Where neither works, or the file system has no O_TMPFILE, the file
// is written under a fresh name beside its own and renamed.
enum class Naming { kUnknown, kLinkDescriptor, kLinkProc, kFreshName };

int LinkAs(Naming naming, int fd, int folder, const std::string& name) {
  if (naming == Naming::kLinkDescriptor) return linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH);
  char proc[32];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

// The descriptor linked under a fresh name of the folder: 0, or -1 with errno set (and *fresh
// empty: the names tried are not ours).
int LinkFresh(Naming naming, int fd, int folder, std::string* fresh) {
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    *fresh = FreshName(FreshNameValue(uint32_t(getpid()), attempt));
    if (LinkAs(naming, fd, folder, *fresh) == 0) return 0;
    if (errno != EEXIST) break;
  }
  fresh->clear();
  return -1;
}

// The way names are given in this folder, tried once with an empty file of no name.
Naming ProbeNaming(int folder) {
  const int fd = openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) return Naming::kFreshName;
  Naming found = Naming::kFreshName;
  for (Naming naming : {Naming::kLinkDescriptor, Naming::kLinkProc}) {
    std::string fresh;
    if (LinkFresh(naming, fd, folder, &fresh) == 0) {
      unlinkat(folder, fresh.c_str(), 0);
      found = naming;
      break;
    }
  }
  close(fd);
  return found;
}

// What a run's entries share: how names are given, and what the run made.
struct RunFiles {
  std::once_flag probed;
  Naming naming = Naming::kUnknown;
  MadeHere made;
};

// An entry's time as the last-write half of a utimensat pair; the access time is left alone.
void TimespecOf(uint64_t time, struct timespec times[2]) {
  int64_t seconds;
  uint32_t nanoseconds;
  UnixOfEntryTime(time, &seconds, &nanoseconds);
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = long(nanoseconds);
}

// An entry by its descriptor in the folder: a file of no name (`fresh` empty), or of a fresh
// name beside `name`. It gets `name` only when complete: a name that exists is replaced by a
// move (a link of that name itself, never its target); one that leads to a file or folder of
// this run is refused. Given up, the entry removes only what it made: its fresh name, or
// nothing for a file of no name. A subfolder's descriptor (`ownsFolder`) is the entry's to
// close.
class PosixEntry : public ExtractEntry {
 public:
  PosixEntry(RunFiles& run, int folder, int fd, std::string fresh, std::string name,
             bool ownsFolder)
      : run_(run), folder_(folder), fd_(fd), fresh_(std::move(fresh)), name_(std::move(name)),
        ownsFolder_(ownsFolder) {}
  ~PosixEntry() override {
    if (fd_ >= 0) close(fd_);
    if (!fresh_.empty()) unlinkat(folder_, fresh_.c_str(), 0);
    if (ownsFolder_) close(folder_);
  }
  Status Write(const void* data, uint32_t n) override { return WriteAllTo(fd_, data, n); }
  Status Close() override {
    if (keepTime_) SetTimeAndMark();
    return fresh_.empty() ? LinkToName() : MoveToName();
  }

 private:
  // The kept time and mark on the descriptor, before the file has its name (a name needs no
  // write bit of the file itself).
  void SetTimeAndMark() {
    struct timespec times[2];
    TimespecOf(time_, times);
    futimens(fd_, times);
    struct stat st;
    if (readOnly_ && fstat(fd_, &st) == 0) {
      fchmod(fd_, st.st_mode & 07777 & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
    }
  }
  // A file of no name: linked under its name, or where the name exists under a fresh one that
  // is moved over it. The descriptor is closed once the file has its name.
  Status LinkToName() {
    Status s;
    if (LinkAs(run_.naming, fd_, folder_, name_) != 0) {
      s = errno == EEXIST ? MayReplace() : Status::LastSystemError();
      if (s && LinkFresh(run_.naming, fd_, folder_, &fresh_) != 0) s = Status::LastSystemError();
      if (s && renameat(folder_, fresh_.c_str(), folder_, name_.c_str()) != 0) {
        s = Status::LastSystemError();
      }
      if (s) fresh_.clear();
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && s) s = Status::LastSystemError();
    return s;
  }
  // A file of a fresh name: closed, then renamed where nothing has the name, else moved over
  // what has it. The fresh name goes on any failure.
  Status MoveToName() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return Status::LastSystemError();
    if (renameat2(folder_, fresh_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) != 0) {
      // EINVAL: a file system that cannot refuse an existing name in the move.
      if (errno != EEXIST && errno != EINVAL) return Status::LastSystemError();
      if (Status s = MayReplace(); !s) return s;
      if (renameat(folder_, fresh_.c_str(), folder_, name_.c_str()) != 0) {
        return Status::LastSystemError();
      }
    }
    fresh_.clear();
    return Status();
  }
  // Whether what has the name may be replaced: anything but a folder, unless the run made it.
  Status MayReplace() const {
    struct stat st;
    if (fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status();
    if (run_.made.Holds(st)) return Status::Of(StatusKind::kAlias);
    if (S_ISDIR(st.st_mode)) return Status::Of(StatusKind::kNotPlainFile, EISDIR);
    return Status();
  }

  RunFiles& run_;
  const int folder_;
  int fd_;
  std::string fresh_;
  const std::string name_;
  const bool ownsFolder_;
};

int CreateExclusively(int folder, const std::string& name) {
  return openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A file of a fresh name in the folder; -1 with errno set when none can be made.
int CreateFresh(int folder, std::string* fresh) {
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    *fresh = FreshName(FreshNameValue(uint32_t(getpid()), attempt));
    const int fd = CreateExclusively(folder, *fresh);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is still EEXIST
}

// A file `name` in the folder `dir` (whose descriptor the entry owns when `owned`): of no name
// until it is complete where the file system allows, else of a fresh name. Nothing that has
// the name is touched before then.
Status CreateIn(RunFiles& run, int dir, bool owned, const std::string& name, uint64_t size,
                std::unique_ptr<ExtractEntry>* entry) {
  entry->reset();
  std::string fresh;
  int fd = -1;
  if (run.naming != Naming::kFreshName) {
    fd = openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    // A subfolder on a file system without O_TMPFILE: EOPNOTSUPP (EISDIR on older kernels).
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) return Status::LastSystemError();
  }
  if (fd < 0) fd = CreateFresh(dir, &fresh);
  if (fd < 0) return Status::LastSystemError();
  struct stat st;
  if (fstat(fd, &st) == 0) run.made.Add(st);
  if (size >= kReserveFrom) ReserveRoom(fd, size);
  entry->reset(new PosixEntry(run, dir, fd, fresh, name, owned));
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
  // The run's files, the way of naming them found in the folder at the first entry.
  RunFiles& Run() {
    std::call_once(run.probed, [this] { run.naming = ProbeNaming(folder); });
    return run;
  }
  int folder = -1;
  RunFiles run;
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
  return CreateIn(state_->Run(), state_->folder, false, name, size, entry);
}

Status ExtractFolder::OpenUtf8(const std::string& path) { return Open(path); }

void ExtractFolder::NameByRenaming() {
  RunFiles& run = state_->run;
  std::call_once(run.probed, [&run] { run.naming = Naming::kFreshName; });
}

Status ExtractFolder::MakeSubfolder(const std::string& path) {
  std::string leaf;
  const int parent = OpenParent(state_->folder, path, &leaf);
  if (parent < 0) return Status::LastSystemError();
  Status s;
  struct stat st;
  MadeHere& made = state_->run.made;
  if (mkdirat(parent, leaf.c_str(), 0777) == 0) {
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) made.Add(st);
  } else {
    const int error = errno;
    if (error != EEXIST) {
      s = Status::System(unsigned(error));
    } else if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      s = Status::LastSystemError();
    } else if (S_ISLNK(st.st_mode)) {
      s = Status::Of(StatusKind::kLink);
    } else if (made.Holds(st)) {
      s = Status::Of(StatusKind::kAlias);
    } else if (!S_ISDIR(st.st_mode)) {
      s = Status::Of(StatusKind::kNotFolder, ENOTDIR);
    }
  }
  if (parent != state_->folder) close(parent);
  return s;
}

void ExtractFolder::SetFolderTime(const std::string& path, uint64_t time) {
  std::string leaf;
  const int parent = OpenParent(state_->folder, path, &leaf);
  if (parent < 0) return;
  struct timespec times[2];
  TimespecOf(time, times);
  utimensat(parent, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (parent != state_->folder) close(parent);
}

Status ExtractFolder::CreateFileAt(const std::string& path, uint64_t size,
                                   std::unique_ptr<ExtractEntry>* entry) {
  entry->reset();
  std::string leaf;
  const int parent = OpenParent(state_->folder, path, &leaf);
  if (parent < 0) return Status::LastSystemError();
  const bool owned = parent != state_->folder;
  const Status s = CreateIn(state_->Run(), parent, owned, leaf, size, entry);
  if (!s && owned) close(parent);
  return s;
}

}  // namespace qrv
