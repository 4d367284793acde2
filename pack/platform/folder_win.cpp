// The folder an archive is unpacked into, on Windows. Format 1: ANSI calls by full path, paths
// walked by characters of the system code page. Format 2: UTF-8 paths converted to UTF-16,
// wide calls by the \\?\ form of the full path, so that any name and any length up to the
// wide calls' limit is made as it stands.
#include <windows.h>
#include <winternl.h>

#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pack/platform/code_page_win.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/file_win.h"
#include "pack/platform/platform.h"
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
  // The ANSI calls convert a path into a buffer of MAX_PATH UTF-16 units, the NUL included:
  // the limit of the tools the user opens the file with.
  const int n = CharactersOf(FullPathOf(folder, name));
  return n > 0 && n < MAX_PATH;
}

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

// What names a file or folder whatever the name it is reached by: the volume's serial number
// and the file index.
using FileId = std::pair<DWORD, uint64_t>;

bool IdentityOf(HANDLE h, FileId* id, bool* folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  *id = FileId(info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
  if (folder) *folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

// The file index alone, without the volume's serial number that GetFileInformationByHandle
// asks for too: under Wine that query costs half a millisecond a file, more than the create.
bool IndexOf(HANDLE h, uint64_t* index) {
  IO_STATUS_BLOCK io;
  FILE_INTERNAL_INFORMATION info;
  if (NtQueryInformationFile(h, &io, &info, sizeof info, FileInternalInformation) != 0) return false;
  *index = uint64_t(info.IndexNumber.QuadPart);
  return true;
}

// The identity of what has the path (a link or junction itself, not its target).
bool IdentityAt(const std::wstring& path, FileId* id, bool* folder) {
  ScopedFile f(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr));
  return f && IdentityOf(f.get(), id, folder);
}

std::wstring WideFreshName(uint32_t value) {
  const std::string name = FreshName(FreshNameValue(GetCurrentProcessId(), value));
  return std::wstring(name.begin(), name.end());
}

// The names of `folder` (a path with its final '\') that match `pattern` and `take`, with
// the attributes `kind` of `mask` (of those the listing shows).
template <class Take>
std::vector<std::wstring> NamesIn(const std::wstring& folder, const wchar_t* pattern, DWORD mask,
                                  DWORD kind, Take take) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  const HANDLE find = FindFirstFileW((folder + pattern).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if ((fd.dwFileAttributes & mask) == kind && take(AsciiName(fd.cFileName))) {
      names.push_back(fd.cFileName);
    }
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return names;
}

// The final path of the folder at `path` (a \\?\ path with its final '\'); "" if none.
std::wstring FinalFolderPath(std::wstring path, const SweepCalls& calls) {
  if (path.size() > 1 && path[path.size() - 2] != L':') path.pop_back();
  ScopedFile f(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return f ? FinalPathOf(f.get(), calls) : std::wstring();
}

// One staging folder `name` of `base` (final path `top`) that killed runs left, removed with
// the files a run writes there (fresh names; a stub's "file.part"), unless a run holds it: its
// handle shares no deletion, so an open for deletion fails. Only a folder of its own (not a
// link, which Wine follows: the path its handle is given tells) and plain files of its own; a
// folder that holds anything else stays.
void RemoveStagingFolder(const std::wstring& base, const std::wstring& top,
                         const std::wstring& name, const SweepCalls& calls) {
  const std::wstring path = base + name;
  // Listed first: Wine lists a folder through a handle that refuses one open for deletion.
  const std::vector<std::wstring> files = NamesIn(
      path + L'\\', L"*", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0,
      [](const std::string& n) { return n == "file.part" || IsFreshName(n); });
  ScopedFile folder(CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder || !GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          FILE_ATTRIBUTE_DIRECTORY) {
    return;
  }
  const std::wstring final = FinalPathOf(folder.get(), calls);
  if (final.empty() || final != top + JointOf(top) + name) return;
  for (const std::wstring& file : files) RemoveIfLeftover(path + L'\\', final, file, calls);
  FILE_DISPOSITION_INFO remove;
  remove.DeleteFile = TRUE;
  calls.setInformation(folder.get(), FileDispositionInfo, &remove, sizeof remove);
}

// The staging folders that killed runs left in `base` (a \\?\ path with its final '\'): the
// folders of the staging name's exact shape. Before Vista (no deletion through a handle) they
// stay.
void RemoveStagingLeftovers(const std::wstring& base) {
  SweepCalls calls;
  if (!LoadSweepCalls(&calls)) return;
  const std::vector<std::wstring> names =
      NamesIn(base, L"~qrv????????.unpacking", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
              FILE_ATTRIBUTE_DIRECTORY, IsStagingName);
  if (names.empty()) return;
  const std::wstring top = FinalFolderPath(base, calls);
  if (top.empty()) return;
  for (const std::wstring& name : names) RemoveStagingFolder(base, top, name, calls);
}

class Held {
 public:
  explicit Held(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~Held() { LeaveCriticalSection(&lock_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

// What the entries of one run share, for the writers side by side: the staging folder inside
// the target where every file is written under a fresh name (made at the first file, after the
// staging folders killed runs left there are removed; held without delete sharing while the
// run lasts, so that no other run takes it for a leftover; removed when the run ends), and the
// identities of every file and folder made. Staged, a file costs
// one new name in the target, its move: under Wine each new name of a folder makes it list the
// whole folder, and a fresh name beside each entry would double that.
class RunFiles {
 public:
  RunFiles() { InitializeCriticalSection(&lock_); }
  ~RunFiles() {
    held_.reset();
    if (!staging_.empty()) RemoveDirectoryW(staging_.c_str());
    DeleteCriticalSection(&lock_);
  }
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // Format 1's folder (a path of the system code page) in its \\?\ form, asked for once.
  Status AnsiBase(const std::string& path, std::wstring* base) {
    Held held(lock_);
    std::wstring wide;
    std::string utf8;
    if (ansiBase_.empty() &&
        (!FromCodePage(CP_ACP, path, &wide) || !ToCodePage(CP_UTF8, wide, &utf8) ||
         !LongFormOf(utf8, &ansiBase_))) {
      return Status::System(ERROR_INVALID_NAME);
    }
    *base = ansiBase_;
    return Status();
  }
  // A new file of a fresh name in the staging folder, made in `base` (a \\?\ path with its
  // final '\') at the first call.
  Status CreateFresh(const std::wstring& base, HANDLE* h, std::wstring* fresh) {
    for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
      {
        Held held(lock_);
        if (staging_.empty()) {
          if (Status s = MakeStaging(base); !s) return s;
        }
        *fresh = staging_ + L'\\' + WideFreshName(next_++);
      }
      *h = CreateFileW(fresh->c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      uint64_t index;
      if (*h != INVALID_HANDLE_VALUE) {
        // On the staging folder's volume, as the file will be: a move does not leave it.
        if (IndexOf(*h, &index)) Add(FileId(volume_, index));
        return Status();
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Status::System(error);
    }
    return Status::Of(StatusKind::kSystem, ERROR_FILE_EXISTS);
  }
  void Add(const FileId& id) {
    Held held(lock_);
    made_.insert(id);
  }
  bool Holds(const FileId& id) {
    Held held(lock_);
    return made_.count(id) != 0;
  }

 private:
  Status MakeStaging(const std::wstring& base) {
    RemoveStagingLeftovers(base);
    for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
      const std::string name = StagingName(FreshNameValue(GetCurrentProcessId(), attempt));
      const std::wstring folder = base + std::wstring(name.begin(), name.end());
      FileId id;
      if (CreateDirectoryW(folder.c_str(), nullptr)) {
        staging_ = folder;
        held_.reset(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!held_) return Status::LastSystemError();
        if (IdentityOf(held_.get(), &id, nullptr)) made_.insert(id);
        volume_ = id.first;
        return Status();
      }
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return Status::System(error);
    }
    return Status::Of(StatusKind::kSystem, ERROR_ALREADY_EXISTS);
  }

  CRITICAL_SECTION lock_;
  std::wstring ansiBase_;
  std::wstring staging_;  // without its final '\'
  ScopedFile held_;       // the staging folder, its deletion shared with no one
  DWORD volume_ = 0;      // the staging folder's serial number
  uint32_t next_ = 0;
  std::set<FileId> made_;
};

// The open file `h` (opened with DELETE access) moved to `path`, a \\?\ path, by its handle:
// NtSetInformationFile, which Windows XP has too, with the NT form of the path (\??\ in
// place of \\?\). Under Wine a tenth of a millisecond a file less than MoveFileExW, which
// opens the file again by its name.
NTSTATUS RenameOpenFile(HANDLE h, const std::wstring& path, bool replace) {
  const std::wstring nt = L"\\??\\" + path.substr(4);
  const ULONG length = ULONG(nt.size() * sizeof(wchar_t));
  std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + length);
  FILE_RENAME_INFORMATION* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  info->FileNameLength = length;
  memcpy(info->FileName, nt.data(), length);
  IO_STATUS_BLOCK io;
  return NtSetInformationFile(h, &io, info, ULONG(buffer.size()), FileRenameInformation);
}

constexpr NTSTATUS kNameCollision = NTSTATUS(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION

FILETIME FileTimeOf(uint64_t time) {
  FILETIME t;
  t.dwLowDateTime = DWORD(time);
  t.dwHighDateTime = DWORD(time >> 32);
  return t;
}

// A file written under a fresh name of the staging folder and moved to its path when
// complete, then closed: where nothing has the name, a move that refuses an existing one;
// else what has it is replaced by the move (a link itself, never its target), unless it is a
// folder or a file or folder this run made, reached by another of its names (kAlias). Given
// up, it removes its fresh file and nothing else.
class StagedEntry : public ExtractEntry {
 public:
  StagedEntry(RunFiles& run, HANDLE h, std::wstring fresh, std::wstring path)
      : run_(run), h_(h), fresh_(std::move(fresh)), path_(std::move(path)) {}
  ~StagedEntry() override {
    h_.reset();
    if (!fresh_.empty()) DeleteFileW(fresh_.c_str());
  }
  Status Write(const void* data, uint32_t n) override { return WriteAllTo(h_.get(), data, n); }
  Status Close() override {
    FILETIME written = FileTimeOf(time_);
    if (keepTime_) SetFileTime(h_.get(), nullptr, nullptr, &written);
    NTSTATUS moved = RenameOpenFile(h_.get(), path_, false);
    if (moved == kNameCollision) {
      FileId id;
      bool folder = false;
      if (IdentityAt(path_, &id, &folder) && run_.Holds(id)) return Status::Of(StatusKind::kAlias);
      if (folder) return Status::Of(StatusKind::kNotPlainFile, ERROR_ACCESS_DENIED);
      moved = RenameOpenFile(h_.get(), path_, true);
    }
    if (moved != 0) return Status::System(RtlNtStatusToDosError(moved));
    fresh_.clear();
    const bool closed = h_.reset();
    // The mark once the file has its name: a read-only file could not be moved over.
    if (keepTime_ && readOnly_) SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY);
    return closed ? Status() : Status::LastSystemError();  // named already: it stays
  }

 private:
  RunFiles& run_;
  ScopedFile h_;
  std::wstring fresh_;
  const std::wstring path_;
};

Status StageEntry(RunFiles& run, const std::wstring& base, const std::wstring& path,
                  std::unique_ptr<ExtractEntry>* entry) {
  HANDLE h;
  std::wstring fresh;
  if (Status s = run.CreateFresh(base, &h, &fresh); !s) return s;
  entry->reset(new StagedEntry(run, h, fresh, path));
  return Status();
}

}  // namespace

bool Utf8PathFits(const std::string& folder, const std::string& path) {
  std::wstring base, full;
  if (!LongFormOf(folder, &base) || !WidePathBelow(base, path, &full)) return false;
  // And the fresh file written before it, in the staging folder.
  return full.size() < kLongPathLimit &&
         base.size() + sizeof kStagingNameShape + sizeof kFreshNameShape < kLongPathLimit;
}

struct ExtractFolder::State {
  std::wstring base;  // format 2: the folder's \\?\ path with its final '\'
  RunFiles run;
};

ExtractFolder::ExtractFolder() : state_(new State) {}
ExtractFolder::~ExtractFolder() = default;

Status MakeFoldersWide(const std::wstring& path) {
  std::wstring base;
  if (!LongFormOfW(path, &base)) return Status::System(ERROR_INVALID_NAME);
  return MakeFoldersW(base);
}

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

void ExtractFolder::NameByRenaming() {}

Status ExtractFolder::MakeSubfolder(const std::string& path) {
  std::wstring full;
  if (!WidePathBelow(state_->base, path, &full)) return Status::System(ERROR_INVALID_NAME);
  FileId id;
  if (CreateDirectoryW(full.c_str(), nullptr)) {
    if (IdentityAt(full, &id, nullptr)) state_->run.Add(id);
    return Status();
  }
  if (IdentityAt(full, &id, nullptr) && state_->run.Holds(id)) return Status::Of(StatusKind::kAlias);
  return MakeOneFolderW(full);
}

void ExtractFolder::SetFolderTime(const std::string& path, uint64_t time) {
  std::wstring full;
  if (!WidePathBelow(state_->base, path, &full)) return;
  ScopedFile folder(CreateFileW(full.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const FILETIME written = FileTimeOf(time);
  if (folder) SetFileTime(folder.get(), nullptr, nullptr, &written);
}

Status ExtractFolder::CreateFileAt(const std::string& path, uint64_t,
                                   std::unique_ptr<ExtractEntry>* entry) {
  entry->reset();
  std::wstring full;
  if (!WidePathBelow(state_->base, path, &full)) return Status::System(ERROR_INVALID_NAME);
  return StageEntry(state_->run, state_->base, full, entry);
}

Status ExtractFolder::CreateEntry(const std::string& name, uint32_t,
                                  std::unique_ptr<ExtractEntry>* entry) {
  entry->reset();
  std::wstring base, wide;
  if (Status s = state_->run.AnsiBase(path_, &base); !s) return s;
  if (!FromCodePage(CP_ACP, name, &wide)) return Status::System(ERROR_NO_UNICODE_TRANSLATION);
  return StageEntry(state_->run, base, base + wide, entry);
}

// The folder itself where it exists, else the nearest folder above it that does.
Status FreeSpaceOfUtf8(const std::string& path, uint64_t* bytes) {
  std::wstring at;
  if (!FullPathW(path, &at)) return Status::System(ERROR_INVALID_NAME);
  ULARGE_INTEGER free;
  for (;;) {
    while (!at.empty() && (at.back() == L'\\' || at.back() == L'/')) at.pop_back();
    if (GetDiskFreeSpaceExW((at + L'\\').c_str(), &free, nullptr, nullptr)) break;
    const DWORD error = GetLastError();
    const size_t cut = at.find_last_of(L"\\/");
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
        cut == std::wstring::npos) {
      return Status::System(error);
    }
    at.resize(cut);
  }
  *bytes = free.QuadPart;
  return Status();
}

Status FreeSpaceOf(const std::string& path, uint64_t* bytes) {
  std::wstring wide;
  std::string utf8;
  if (!FromCodePage(CP_ACP, path, &wide) || !ToCodePage(CP_UTF8, wide, &utf8)) {
    return Status::System(ERROR_NO_UNICODE_TRANSLATION);
  }
  return FreeSpaceOfUtf8(utf8, bytes);
}

}  // namespace qrv
