// Whole files and fresh files on Windows: paths in the system code page (the fresh file made
// through the wide calls, which the build's platform shares for its UTF-16 paths).
#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/platform/file.h"
#include "base/fresh_name.h"
#include "pack/platform/code_page_win.h"
#include "pack/platform/file_win.h"
#include "pack/platform/handle_win.h"

namespace qrv {

namespace {

// A fresh file beside its path, written at offsets (its own write position kept here, so that
// the handle's is never relied on), moved over the path by Commit. Its handle shares no
// deletion: while it is open, no one can remove the file or take its name.
class FreshWinFile : public OutputFile {
 public:
  FreshWinFile(HANDLE h, std::wstring fresh, std::wstring path, bool writesAt, bool build)
      : h_(h), fresh_(std::move(fresh)), path_(std::move(path)), writesAt_(writesAt),
        build_(build) {}
  ~FreshWinFile() override {
    h_.reset();
    if (!committed_) DeleteFileW(fresh_.c_str());
  }
  Status Write(const void* data, uint32_t n) override {
    if (Status s = WriteAt(position_, data, n); !s) return s;
    position_ += n;
    return Status();
  }
  Status Position(uint64_t* position) override {
    *position = position_;
    return Status();
  }
  bool WritesAt() const override { return writesAt_; }
  Status WriteAt(uint64_t offset, const void* data, uint32_t n) override {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      OVERLAPPED at = {};
      at.Offset = DWORD(offset);
      at.OffsetHigh = DWORD(offset >> 32);
      DWORD wrote = 0;
      if (!WriteFile(h_.get(), p, n, &wrote, &at)) return Status::LastSystemError();
      if (wrote == 0) return Status::Of(StatusKind::kShort);
      p += wrote;
      offset += wrote;
      n -= wrote;
    }
    return Status();
  }
  // The move replaces whatever has the name, a link included, without following it. A build's
  // file is held over the close and the move by a second handle that shares deletion, so that
  // the move can take it, and reading, so that a sweep (which opens with no sharing) cannot.
  Status Commit() override {
    ScopedFile keep(build_ ? CreateFileW(fresh_.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                           : INVALID_HANDLE_VALUE);
    if (!h_.reset() || !MoveFileExW(fresh_.c_str(), path_.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::LastSystemError();
    }
    committed_ = true;
    return Status();
  }

 private:
  ScopedFile h_;
  std::wstring fresh_;
  std::wstring path_;
  bool writesAt_;
  bool build_;
  uint64_t position_ = 0;
  bool committed_ = false;
};

// A path of the system code page as UTF-16, exactly.
Status WideOfSystemPath(const std::string& path, std::wstring* wide) {
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  return FromCodePage(CP_ACP, path, wide) ? Status() : Status::System(ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace

// A folder is refused as on POSIX, with the system's code of that case: opening one for
// reading would fail only with "access denied".
Status ReadWholeFile(const std::string& path, std::string* bytes) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Of(StatusKind::kNotPlainFile, ERROR_ACCESS_DENIED);
  }
  ScopedFile f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return Status::LastSystemError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.get(), &size)) return Status::LastSystemError();
  if (GetFileType(f.get()) != FILE_TYPE_DISK) return Status::Of(StatusKind::kNotPlainFile);
  if (size.QuadPart < 0 || size.QuadPart >= 0x80000000ll) return Status::Of(StatusKind::kTooLarge);
  try {
    bytes->assign(size_t(size.QuadPart), '\0');
  } catch (const std::bad_alloc&) {
    return Status::Of(StatusKind::kTooLarge);  // more than this 32-bit program can hold
  } catch (const std::length_error&) {
    return Status::Of(StatusKind::kTooLarge);
  }
  size_t done = 0;
  while (done < bytes->size()) {
    DWORD got = 0;
    if (!ReadFile(f.get(), &(*bytes)[done], DWORD(bytes->size() - done), &got, nullptr)) {
      return Status::LastSystemError();
    }
    if (got == 0) return Status::Of(StatusKind::kEndOfFile);
    done += got;
  }
  return Status();
}

Status MayReplaceWide(const std::wstring& path) {
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Status();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Status::Of(StatusKind::kNotPlainFile, ERROR_ACCESS_DENIED);
  }
  ScopedFile probe(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return probe ? Status() : Status::LastSystemError();
}

namespace {

// The folder of `path` with its final separator: the fresh name goes after the path's last
// '\', '/' or ':' (UTF-16 has no unit of a longer character that looks like one).
std::wstring FolderOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/:");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace

const wchar_t* JointOf(const std::wstring& folder) {
  return !folder.empty() && (folder.back() == L'\\' || folder.back() == L'/') ? L"" : L"\\";
}

std::string AsciiName(const std::wstring& name) {
  std::string ascii;
  for (wchar_t c : name) {
    if (c == 0 || c > 0x7F) return std::string();
    ascii += char(c);
  }
  return ascii;
}

bool LoadSweepCalls(SweepCalls* calls) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  calls->setInformation = reinterpret_cast<SweepCalls::SetInformation>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetFileInformationByHandle")));
  calls->finalPath = reinterpret_cast<SweepCalls::FinalPath>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
  return calls->setInformation && calls->finalPath;
}

// The path the system gives the open file `h` (under Wine: the Unix link resolved); "" when
// it gives none.
std::wstring FinalPathOf(HANDLE h, const SweepCalls& calls) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = calls.finalPath(h, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) break;
    if (n < path.size()) return path.substr(0, n);
    path.assign(n + 1, L'\0');
  }
  return std::wstring();
}

void RemoveIfLeftover(const std::wstring& inFolder, const std::wstring& folder,
                      const std::wstring& name, const SweepCalls& calls) {
  ScopedFile h(CreateFileW((inFolder + name).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h || !GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      FinalPathOf(h.get(), calls) != folder + JointOf(folder) + name) {
    return;
  }
  FILE_DISPOSITION_INFO remove;
  remove.DeleteFile = TRUE;
  calls.setInformation(h.get(), FileDispositionInfo, &remove, sizeof remove);
}

namespace {

// The leftovers of killed builds in `folder` (with its final separator, or ""): the plain
// files of the build name's exact shape. Where the system has no deletion through a handle
// (before Vista) they stay.
void RemoveBuildLeftovers(const std::wstring& folder) {
  SweepCalls calls;
  if (!LoadSweepCalls(&calls)) return;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((folder + L"~qrv*.quorvane-build.tmp").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    const DWORD links = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!(fd.dwFileAttributes & links) && IsFreshBuildName(AsciiName(fd.cFileName))) {
      names.push_back(fd.cFileName);
    }
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  if (names.empty()) return;
  // The folder itself, as the system names it, for the comparison.
  std::wstring opened = folder.empty() ? L"." : folder;
  if (opened.size() > 1 && (opened.back() == L'\\' || opened.back() == L'/') &&
      opened[opened.size() - 2] != L':') {
    opened.pop_back();
  }
  ScopedFile self(CreateFileW(opened.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const std::wstring final = self ? FinalPathOf(self.get(), calls) : std::wstring();
  if (final.empty()) return;
  for (const std::wstring& name : names) RemoveIfLeftover(folder, final, name, calls);
}

Status CreateFreshWide(const std::wstring& path, bool writesAt, bool build,
                       std::unique_ptr<OutputFile>* out) {
  out->reset();
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  const std::wstring folder = FolderOf(path);
  if (build) RemoveBuildLeftovers(folder);
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    const uint32_t value = FreshNameValue(GetCurrentProcessId(), attempt);
    const std::string name = build ? FreshBuildName(value) : FreshName(value);
    const std::wstring fresh = folder + std::wstring(name.begin(), name.end());
    HANDLE h = CreateFileW(fresh.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      out->reset(new FreshWinFile(h, fresh, path, writesAt, build));
      return Status();
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Status::System(error);
  }
  return Status::Of(StatusKind::kSystem, ERROR_FILE_EXISTS);
}

}  // namespace

Status CreateFreshFileWide(const std::wstring& path, bool writesAt, std::unique_ptr<OutputFile>* out) {
  return CreateFreshWide(path, writesAt, false, out);
}

Status CreateBuildOutputWide(const std::wstring& path, bool writesAt,
                             std::unique_ptr<OutputFile>* out) {
  return CreateFreshWide(path, writesAt, true, out);
}

Status MayReplace(const std::string& path) {
  std::wstring wide;
  if (Status s = WideOfSystemPath(path, &wide); !s) return s;
  return MayReplaceWide(wide);
}

Status CreateFreshFile(const std::string& path, std::unique_ptr<OutputFile>* out) {
  out->reset();
  std::wstring wide;
  if (Status s = WideOfSystemPath(path, &wide); !s) return s;
  return CreateFreshFileWide(wide, false, out);
}

Status CreateBuildOutput(const std::string& path, std::unique_ptr<OutputFile>* out) {
  out->reset();
  std::wstring wide;
  if (Status s = WideOfSystemPath(path, &wide); !s) return s;
  return CreateBuildOutputWide(wide, false, out);
}

}  // namespace qrv

#include "pack/platform/archive_file.h"

namespace qrv {

struct ArchiveFile::Handle {
  explicit Handle(HANDLE h) : file(h) {}
  ScopedFile file;
};

ArchiveFile::ArchiveFile() = default;
ArchiveFile::~ArchiveFile() = default;

// A folder is refused as on POSIX, with the system's code of that case.
Status ArchiveFile::Open(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Of(StatusKind::kNotPlainFile, ERROR_ACCESS_DENIED);
  }
  std::unique_ptr<Handle> handle(new Handle(CreateFileA(path.c_str(), GENERIC_READ,
                                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!handle->file) return Status::LastSystemError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle->file.get(), &size)) return Status::LastSystemError();
  if (GetFileType(handle->file.get()) != FILE_TYPE_DISK) return Status::Of(StatusKind::kNotPlainFile);
  handle_ = std::move(handle);
  size_ = uint64_t(size.QuadPart);
  return Status();
}

Status ArchiveFile::ReadAt(uint64_t offset, void* buffer, uint32_t n) const {
  return ReadAllAt(handle_->file.get(), offset, buffer, n);
}

}  // namespace qrv
