// The folder an archive is unpacked into, on Windows. Format 1: ANSI calls by full path, paths
// walked by characters of the system code page. Format 2: UTF-8 paths converted to UTF-16,
// wide calls by the \\?\ form of the full path, so that any name and any length up to the
// wide calls' limit is made as it stands.
#include <windows.h>

#include <string>

#include "pack/platform/code_page_win.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/platform.h"
#include "pack/platform/file.h"
#include "pack/platform/file_win.h"
#include "base/fresh_name.h"
#include "pack/platform/handle_win.h"
#include "pack/platform/program.h"
#include "container/format2.h"
#include "container/reparse.h"

namespace qrv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A path shown with one separator throughout: the listing joins names with '/', Windows' own
// paths have '\'. No byte of a longer character of UTF-8 or of a code page is '/'.
std::string WithBackslashes(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The joint of a folder's path and a name: none when the path ends in a separator, judged by
// its last character, not its last byte.
const char* JointAfter(const std::string& path) {
  if (path.empty()) return "\\";
  const char* end = path.c_str() + path.size();
  const char* last = CharPrevA(path.c_str(), end);
  return last + 1 == end && IsSeparator(*last) ? "" : "\\";
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  char buffer[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return path;
  return std::string(buffer, n);
}

namespace {

// A UTF-16 path's full path; false when it has none.
bool FullPathOfW(const std::wstring& wide, std::wstring* full) {
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  full->assign(n, L'\0');
  const DWORD m = GetFullPathNameW(wide.c_str(), n, &(*full)[0], nullptr);
  if (m == 0 || m >= n) return false;
  full->resize(m);
  return true;
}

// A UTF-8 path's full path in UTF-16; false when it is no UTF-8 or has no full path.
bool FullPathW(const std::string& path, std::wstring* full) {
  std::wstring wide;
  return !path.empty() && FromCodePage(CP_UTF8, path, &wide) && FullPathOfW(wide, full);
}

}  // namespace

std::string AbsoluteUtf8Path(const std::string& path) {
  std::wstring full;
  std::string utf8;
  return FullPathW(path, &full) && ToCodePage(CP_UTF8, full, &utf8) ? utf8 : path;
}

std::string FullPathOf(const std::string& folder, const std::string& name) {
  const std::string full = AbsolutePath(folder);
  return full + JointAfter(full) + name;
}

// A path that names its drive or starts at a root is the user's as it stands.
std::string PathFromWorkingDirectory(const std::string& folder, const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (path.empty() || drive || IsSeparator(path[0])) return AbsolutePath(path);
  return FullPathOf(folder, WithBackslashes(path));
}

std::string ShownPathFromWorkingDirectoryUtf8(const std::string& folder, const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (path.empty() || drive || IsSeparator(path[0])) return ShownUtf8(AbsoluteUtf8Path(path));
  const std::string full = AbsoluteUtf8Path(folder);
  return ShownUtf8(full + JointAfter(full) + WithBackslashes(path));
}

bool EntryPathFits(const std::string& folder, const std::string& name) {
  // The ANSI calls convert a path into a buffer of MAX_PATH UTF-16 units, the NUL included.
  for (const std::string& path : {FullPathOf(folder, name), FullPathOf(folder, kFreshNameShape)}) {
    const int n = CharactersOf(path);
    if (n <= 0 || n >= MAX_PATH) return false;
  }
  return true;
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

namespace {

// The wide calls' limit on a path, in UTF-16 units with the NUL.
constexpr size_t kLongPathLimit = 32767;

// The \\?\ form of a UTF-16 path's full path, with a final '\'; false when it has no full
// path. "C:\x" becomes "\\?\C:\x\", "\\server\share\x" "\\?\UNC\server\share\x\".
bool LongFormOfW(const std::wstring& path, std::wstring* out) {
  std::wstring full;
  if (!FullPathOfW(path, &full)) return false;
  if (full.compare(0, 4, L"\\\\?\\") == 0) {
    *out = full;
  } else if (full.compare(0, 2, L"\\\\") == 0) {
    *out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *out = L"\\\\?\\" + full;
  }
  if (out->back() != L'\\') *out += L'\\';
  return true;
}

// The same for a UTF-8 path; false when it is no UTF-8.
bool LongFormOf(const std::string& path, std::wstring* out) {
  std::wstring wide;
  return !path.empty() && FromCodePage(CP_UTF8, path, &wide) && LongFormOfW(wide, out);
}

// A relative UTF-8 path with '/' as the wide calls take it below `base`.
bool WidePathBelow(const std::wstring& base, const std::string& path, std::wstring* out) {
  std::wstring wide;
  if (!FromCodePage(CP_UTF8, path, &wide)) return false;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  *out = base + wide;
  return true;
}

bool IsFolderW(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the folder at a wide path (no final '\') leads elsewhere: a reparse point whose tag
// is a link's (IsLinkReparseTag: a symbolic link, a junction, a volume mounted in a folder;
// not a cloud file's placeholder). The tag is the folder's own, its name not followed.
bool IsLinkedFolderW(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return true;  // no tag to be had: taken as a link
  FindClose(h);
  return IsLinkReparseTag(found.dwReserved0);
}

// One folder by its \\?\ path: made (*made set, where given), or kept where a folder of its
// own has the name; a link there is kLink, anything else kNotFolder, as on the host.
Status MakeOneFolderW(const std::wstring& path, bool* made = nullptr) {
  if (CreateDirectoryW(path.c_str(), nullptr)) {
    if (made) *made = true;
    return Status();
  }
  const DWORD error = GetLastError();
  if (IsFolderW(path)) return IsLinkedFolderW(path) ? Status::Of(StatusKind::kLink) : Status();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return Status::Of(StatusKind::kNotFolder, ERROR_DIRECTORY);
  }
  return Status::System(error);
}

// A folder by its \\?\ path (with its final '\') and its missing parents, from the first
// component after the drive or the share. The folders above it that are there are the user's
// path, taken as they are (under Wine every mount point and every linked folder is a reparse
// point); the folder itself and every folder made on the way must be folders of their own.
Status MakeFoldersW(const std::wstring& path) {
  size_t from = 4;  // after "\\?\"
  if (path.compare(4, 4, L"UNC\\") == 0) {
    from = path.find(L'\\', 8);                                       // after the server
    if (from != std::wstring::npos) from = path.find(L'\\', from + 1);  // after the share
  } else {
    from = path.find(L'\\', 4);  // after the drive
  }
  if (from == std::wstring::npos) return Status::System(ERROR_INVALID_NAME);
  bool made = false;
  for (size_t cut = path.find(L'\\', from + 1); cut != std::wstring::npos;
       cut = path.find(L'\\', cut + 1)) {
    const std::wstring prefix = path.substr(0, cut);
    if (!made && cut + 1 < path.size() && IsFolderW(prefix)) continue;
    if (Status s = MakeOneFolderW(prefix, &made); !s) return s;
  }
  return Status();
}

// The folder an archive is unpacked into, by its path as given in UTF-16: every component a
// name Windows makes as it stands (IsSafeFolderPath: no device name, no stream), refused with
// ERROR_INVALID_NAME before anything is made; then made with its missing parents
// (MakeFoldersW), its \\?\ form in *base.
Status MakeTargetW(const std::wstring& given, std::wstring* base) {
  if (!IsSafeFolderPath(reinterpret_cast<const uint16_t*>(given.data()), uint32_t(given.size())) ||
      !LongFormOfW(given, base)) {
    return Status::System(ERROR_INVALID_NAME);
  }
  return MakeFoldersW(*base);
}

// A file made under its own name by its wide path, where nothing had it: removed when it is
// not finished.
class NewWideEntry : public ExtractEntry {
 public:
  NewWideEntry(HANDLE h, std::wstring path) : h_(h), path_(std::move(path)) {}
  ~NewWideEntry() override {
    if (!h_) return;
    h_.reset();
    DeleteFileW(path_.c_str());
  }
  Status Write(const void* data, uint32_t n) override { return WriteAllTo(h_.get(), data, n); }
  Status Close() override {
    if (h_.reset()) return Status();
    const Status s = Status::LastSystemError();
    DeleteFileW(path_.c_str());
    return s;
  }

 private:
  ScopedFile h_;
  const std::wstring path_;
};

}  // namespace

bool Utf8PathFits(const std::string& folder, const std::string& path) {
  std::wstring base, full;
  if (!LongFormOf(folder, &base) || !WidePathBelow(base, path, &full)) return false;
  // The fresh file beside the last component may be longer than it.
  return full.size() + sizeof kFreshNameShape < kLongPathLimit;
}

struct ExtractFolder::State {
  std::wstring base;  // format 2: the folder's \\?\ path with its final '\'
};

ExtractFolder::ExtractFolder() : state_(new State) {}
ExtractFolder::~ExtractFolder() = default;

// In the system code page; made through the wide calls, as OpenUtf8's folder is.
Status MakeFolders(const std::string& path) {
  std::wstring wide, base;
  if (!FromCodePage(CP_ACP, path, &wide) || !LongFormOfW(wide, &base)) {
    return Status::System(ERROR_INVALID_NAME);
  }
  return MakeFoldersW(base);
}

Status ExtractFolder::Open(const std::string& path) {
  if (path.empty()) return Status::Of(StatusKind::kNotFolder);
  std::wstring wide, base;
  if (!FromCodePage(CP_ACP, path, &wide)) return Status::System(ERROR_INVALID_NAME);
  if (Status s = MakeTargetW(wide, &base); !s) return s;
  path_ = path;
  return Status();
}

std::string ExtractFolder::PathOf(const std::string& name) const {
  return path_ + JointAfter(path_) + name;
}

Status ExtractFolder::OpenUtf8(const std::string& path) {
  if (path.empty()) return Status::Of(StatusKind::kNotFolder);
  std::wstring wide, base;
  if (!FromCodePage(CP_UTF8, path, &wide)) return Status::System(ERROR_INVALID_NAME);
  if (Status s = MakeTargetW(wide, &base); !s) return s;
  path_ = path;
  state_->base = base;
  return Status();
}

Status ExtractFolder::MakeSubfolder(const std::string& path) {
  std::wstring full;
  if (!WidePathBelow(state_->base, path, &full)) return Status::System(ERROR_INVALID_NAME);
  return MakeOneFolderW(full);
}

Status ExtractFolder::CreateFileAt(const std::string& path, uint64_t,
                                   std::unique_ptr<ExtractEntry>* entry) {
  entry->reset();
  std::wstring full;
  if (!WidePathBelow(state_->base, path, &full)) return Status::System(ERROR_INVALID_NAME);
  // One new name in the common case, as CreateEntry.
  HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    entry->reset(new NewWideEntry(h, full));
    return Status();
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Status::System(error);
  // A folder of that name stays, refused at once rather than after the bytes are written.
  // Nothing else is asked of what has the name: a link is replaced, never opened.
  const DWORD a = GetFileAttributesW(full.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Of(StatusKind::kNotPlainFile, ERROR_ACCESS_DENIED);
  }
  std::unique_ptr<OutputFile> fresh;
  if (Status s = CreateFreshFileWide(full, false, &fresh); !s) return s;
  entry->reset(new FreshWinEntry(std::move(fresh)));
  return Status();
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
