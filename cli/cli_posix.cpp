// The host half: UTF-8 on the terminal, iconv to and from the archive's code page, POSIX files.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pack/platform/iconv_posix.h"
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
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool MakeFolders(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakeFolders(path.substr(0, slash))) return false;
  }
  return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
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
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t r = pread(handle_->fd, p, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) RecordFailure();
    if (r <= 0) return false;
    p += r;
    offset += uint64_t(r);
    n -= uint32_t(r);
  }
  return true;
}

// ---- OutputFolder ---------------------------------------------------------------------------

// The folder's descriptor; the entry being written, by its descriptor and name.
struct OutputFolder::State {
  ~State() {
    Abandon();
    if (folder >= 0) close(folder);
  }
  void Abandon() {
    if (file < 0) return;
    close(file);
    file = -1;
    unlinkat(folder, name.c_str(), 0);
  }
  int folder = -1;
  int file = -1;
  std::string name;
};

OutputFolder::OutputFolder() : state_(new State) {}
OutputFolder::~OutputFolder() = default;

bool OutputFolder::Open(const std::string& path) {
  if (path.empty() || !MakeFolders(path)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  path_ = path;
  state_->folder = fd;
  return true;
}

std::string OutputFolder::PathOf(const std::string& name) const {
  return path_ + (path_.back() == '/' ? "" : "/") + name;
}

bool OutputFolder::CreateEntry(const std::string& name) {
  // Whatever has the name now (a file, a symbolic or hard link planted there) is removed and a
  // new file made in its place, so a write can never reach outside the folder.
  if (unlinkat(state_->folder, name.c_str(), 0) != 0 && errno != ENOENT) return false;
  int fd = openat(state_->folder, name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  state_->file = fd;
  state_->name = name;
  return true;
}

bool OutputFolder::Write(const void* data, uint32_t n) { return WriteAll(state_->file, data, n); }

bool OutputFolder::CloseEntry() {
  const int fd = state_->file;
  state_->file = -1;
  if (fd >= 0 && close(fd) == 0) return true;
  unlinkat(state_->folder, state_->name.c_str(), 0);
  return false;
}

void OutputFolder::AbandonEntry() { state_->Abandon(); }

bool StderrIsTerminal() { return isatty(2) == 1; }

}  // namespace cli
}  // namespace qrv
