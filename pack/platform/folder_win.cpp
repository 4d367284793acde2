// The folder an archive is unpacked into, on Windows: ANSI calls by full path, paths walked by
// characters of the system code page.
#include <windows.h>

#include <string>

#include "pack/platform/code_page_win.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/platform.h"
#include "pack/platform/file.h"
#include "base/fresh_name.h"
#include "pack/platform/handle_win.h"

namespace qrv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The joint of a folder's path and a name: none when the path ends in a separator, judged by
// its last character, not its last byte.
const char* JointAfter(const std::string& path) {
  if (path.empty()) return "\\";
  const char* end = path.c_str() + path.size();
  const char* last = CharPrevA(path.c_str(), end);
  return last + 1 == end && IsSeparator(*last) ? "" : "\\";
}

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// One folder made where its parent is; a file of that name is kNotFolder, as on POSIX.
Status MakeOneFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return Status();
  const DWORD error = GetLastError();
  if (IsFolder(path)) return Status();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return Status::Of(StatusKind::kNotFolder, ERROR_DIRECTORY);
  }
  return Status::System(error);
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  char buffer[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return path;
  return std::string(buffer, n);
}

std::string FullPathOf(const std::string& folder, const std::string& name) {
  const std::string full = AbsolutePath(folder);
  return full + JointAfter(full) + name;
}

// A path that names its drive or starts at a root is the user's as it stands.
std::string PathFromWorkingDirectory(const std::string& folder, const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (path.empty() || drive || IsSeparator(path[0])) return AbsolutePath(path);
  return FullPathOf(folder, path);
}

bool EntryPathFits(const std::string& folder, const std::string& name) {
  // The ANSI calls convert a path into a buffer of MAX_PATH UTF-16 units, the NUL included.
  for (const std::string& path : {FullPathOf(folder, name), FullPathOf(folder, kFreshNameShape)}) {
    const int n = CharactersOf(path);
    if (n <= 0 || n >= MAX_PATH) return false;
  }
  return true;
}

// The path is walked by characters of the system code page: the second byte of a double-byte
// character may be 0x5C.
Status MakeFolders(const std::string& path) {
  if (IsFolder(path)) return Status();
  const char* start = path.c_str();
  for (const char* p = start; *p; p = CharNextA(p)) {
    if (IsSeparator(*p) && p != start && p[-1] != ':') {
      const std::string prefix(start, size_t(p - start));
      if (IsFolder(prefix)) continue;
      if (Status s = MakeOneFolder(prefix); !s) return s;
    }
  }
  return MakeOneFolder(path);
}

namespace {

// An entry made under its own name where nothing had it: removed by name when it is not
// finished.
class NewWinEntry : public ExtractEntry {
 public:
  NewWinEntry(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~NewWinEntry() override {
    if (!h_) return;
    h_.reset();
    DeleteFileA(path_.c_str());
  }
  Status Write(const void* data, uint32_t n) override { return WriteAllTo(h_.get(), data, n); }
  Status Close() override {
    if (h_.reset()) return Status();
    const Status s = Status::LastSystemError();
    DeleteFileA(path_.c_str());
    return s;
  }

 private:
  ScopedFile h_;
  const std::string path_;
};

// An entry whose name something had already: a fresh file in the folder, moved over the name
// when it is complete. A move replaces whatever has that name (a link included) without
// following it, which deleting first would not do everywhere.
class FreshWinEntry : public ExtractEntry {
 public:
  explicit FreshWinEntry(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
  Status Write(const void* data, uint32_t n) override { return file_->Write(data, n); }
  Status Close() override {
    std::unique_ptr<OutputFile> file = std::move(file_);
    return file->Commit();  // a failed one removes its fresh file as it goes
  }

 private:
  std::unique_ptr<OutputFile> file_;
};

}  // namespace

struct ExtractFolder::State {};

ExtractFolder::ExtractFolder() : state_(new State) {}
ExtractFolder::~ExtractFolder() = default;

Status ExtractFolder::Open(const std::string& path) {
  if (path.empty()) return Status::Of(StatusKind::kNotFolder);
  if (Status s = MakeFolders(path); !s) return s;
  path_ = path;
  return Status();
}

std::string ExtractFolder::PathOf(const std::string& name) const {
  return path_ + JointAfter(path_) + name;
}

Status ExtractFolder::CreateEntry(const std::string& name, uint32_t,
                                  std::unique_ptr<ExtractEntry>* entry) {
  entry->reset();
  // One new name in the common case: each new name makes some systems look through the whole
  // folder, and a fresh file and its move would be two.
  const std::string path = PathOf(name);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    entry->reset(new NewWinEntry(h, path));
    return Status();
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Status::System(error);
  std::unique_ptr<OutputFile> fresh;
  if (Status s = CreateFreshFile(path, &fresh); !s) return s;
  entry->reset(new FreshWinEntry(std::move(fresh)));
  return Status();
}

}  // namespace qrv
