// The host half: UTF-8 on the terminal, iconv to and from the archive's code page, POSIX files.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pack/platform/fresh_name.h"
#include "pack/platform/iconv_posix.h"
#include "pack/platform/read_at_posix.h"
#include "pack/platform/reason.h"
#include "cli/cli_platform.h"

namespace qrv {
namespace cli {
namespace {

class IconvCodec : public TextCodec {
 public:
  explicit IconvCodec(uint32_t codePage)
      : to_(IconvName(codePage), "UTF-8"), from_("UTF-8", IconvName(codePage)) {}
  bool ok() const { return to_.ok() && from_.ok(); }
  bool ToArchive(const std::string& text, std::string* bytes) override {
    return to_.Convert(text, bytes) && bytes->find('\0') == std::string::npos;
  }
  bool FromArchive(const std::string& bytes, std::string* text) override {
    return from_.Convert(bytes, text) && text->find('\0') == std::string::npos;
  }

 private:
  IconvConverter to_, from_;
};

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) RecordFailure();
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool MakeFolders(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    RecordFailureCode(ENOTDIR);
    return false;
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakeFolders(path.substr(0, slash))) return false;
  }
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  RecordFailure();
  return false;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv, std::vector<bool>* lost) {
  lost->assign(argc > 1 ? size_t(argc - 1) : 0, false);
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

uint32_t DefaultCodePage() { return 932; }
bool CodePageSelectable() { return true; }

std::string Utf8Of(const std::string& text) { return text; }

// The locale of messages as the C library picks it: LC_ALL, then LC_MESSAGES, then LANG.
bool UserReadsJapanese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) return strncmp(value, "ja", 2) == 0;
  }
  return false;
}

std::unique_ptr<TextCodec> MakeCodec(uint32_t codePage) {
  std::unique_ptr<IconvCodec> codec(new IconvCodec(codePage));
  if (!codec->ok()) return nullptr;
  return codec;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string cwd(PATH_MAX, '\0');
  if (!getcwd(&cwd[0], cwd.size())) return path;
  cwd.resize(cwd.find('\0'));
  return cwd + (cwd == "/" ? "" : "/") + path;
}

std::string FullPathOf(const std::string& folder, const std::string& name) {
  const std::string full = AbsolutePath(folder);
  return full + (!full.empty() && full.back() == '/' ? "" : "/") + name;
}

bool EntryPathFits(const std::string& folder, const std::string& name) {
  return name.size() <= NAME_MAX && FullPathOf(folder, name).size() < PATH_MAX;
}

// ---- InputFile ------------------------------------------------------------------------------

// A descriptor, closed with its owner.
struct InputFile::Handle {
  explicit Handle(int fd) : fd(fd) {}
  ~Handle() { close(fd); }
  const int fd;
};

InputFile::InputFile() = default;
InputFile::~InputFile() = default;

bool InputFile::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RecordFailure();
    return false;
  }
  std::unique_ptr<Handle> handle(new Handle(fd));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    RecordFailure();
    return false;
  }
  if (S_ISDIR(st.st_mode)) RecordFailureCode(EISDIR);
  if (!S_ISREG(st.st_mode)) return false;
  handle_ = std::move(handle);
  size_ = uint64_t(st.st_size);
  return true;
}

bool InputFile::ReadAt(uint64_t offset, void* buffer, uint32_t n) {
  return ReadAllAt(handle_->fd, offset, buffer, n);
}

// ---- OutputFolder ---------------------------------------------------------------------------

namespace {

// From this size on an entry gets its room at once: below it the extra call costs more than
// it saves.
constexpr uint32_t kReserveFrom = 1u << 20;

// An entry by its descriptor in the folder. Made under its own name, a partial one is removed
// by that name. Made under a fresh name beside a name that exists (`replaces` not empty), it is
// moved over that name only when it is complete, so a failure leaves the old file as it was.
class PosixEntry : public OutputEntry {
 public:
  PosixEntry(int folder, int fd, std::string name, std::string replaces = std::string())
      : folder_(folder), fd_(fd), name_(std::move(name)), replaces_(std::move(replaces)) {}
  ~PosixEntry() override {
    if (fd_ < 0) return;
    close(fd_);
    unlinkat(folder_, name_.c_str(), 0);
  }
  bool Write(const void* data, uint32_t n) override { return WriteAll(fd_, data, n); }
  bool Close() override {
    const int fd = fd_;
    fd_ = -1;
    // The move replaces whatever has the name (a link itself, never its target).
    if (close(fd) == 0 &&
        (replaces_.empty() ||
         renameat(folder_, name_.c_str(), folder_, replaces_.c_str()) == 0)) {
      return true;
    }
    RecordFailure();
    unlinkat(folder_, name_.c_str(), 0);
    return false;
  }

 private:
  const int folder_;
  int fd_;
  const std::string name_;
  const std::string replaces_;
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

}  // namespace

// The folder's descriptor: every entry is made and removed relative to it.
struct OutputFolder::State {
  ~State() {
    if (folder >= 0) close(folder);
  }
  int folder = -1;
};

OutputFolder::OutputFolder() : state_(new State) {}
OutputFolder::~OutputFolder() = default;

bool OutputFolder::Open(const std::string& path) {
  if (path.empty() || !MakeFolders(path)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    RecordFailure();
    return false;
  }
  path_ = path;
  state_->folder = fd;
  return true;
}

std::string OutputFolder::PathOf(const std::string& name) const {
  return path_ + (path_.back() == '/' ? "" : "/") + name;
}

std::unique_ptr<OutputEntry> OutputFolder::CreateEntry(const std::string& name, uint32_t size) {
  // One new name in the common case; a name that exists is never truncated or removed first.
  std::string fresh;
  int fd = CreateExclusively(state_->folder, name);
  if (fd < 0 && errno == EEXIST) fd = CreateBeside(state_->folder, name, &fresh);
  if (fd < 0) {
    RecordFailure();
    return nullptr;
  }
  if (size >= kReserveFrom) fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size));  // only a help
  if (fresh.empty()) return std::unique_ptr<OutputEntry>(new PosixEntry(state_->folder, fd, name));
  return std::unique_ptr<OutputEntry>(new PosixEntry(state_->folder, fd, fresh, name));
}

// ---- threads --------------------------------------------------------------------------------

struct Lock::Handle {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

Lock::Lock() : handle_(new Handle) {}
Lock::~Lock() { pthread_mutex_destroy(&handle_->mutex); }
void Lock::Enter() { pthread_mutex_lock(&handle_->mutex); }
void Lock::Leave() { pthread_mutex_unlock(&handle_->mutex); }

namespace {

struct Share {
  void (*work)(void*, unsigned);
  void* context;
  unsigned index;
};

void* RunShare(void* share) {
  const Share& s = *static_cast<Share*>(share);
  s.work(s.context, s.index);
  return nullptr;
}

}  // namespace

void RunTogether(unsigned count, void (*work)(void* context, unsigned index), void* context) {
  if (count == 0) return;
  std::vector<Share> shares(count);
  std::vector<pthread_t> threads(count);
  std::vector<bool> started(count, false);
  for (unsigned i = 0; i + 1 < count; ++i) {
    shares[i] = {work, context, i};
    started[i] = pthread_create(&threads[i], nullptr, RunShare, &shares[i]) == 0;
  }
  work(context, count - 1);
  for (unsigned i = 0; i + 1 < count; ++i) {
    if (started[i]) {
      pthread_join(threads[i], nullptr);
    } else {
      work(context, i);
    }
  }
}

bool StderrIsTerminal() { return isatty(2) == 1; }

}  // namespace cli
}  // namespace qrv
