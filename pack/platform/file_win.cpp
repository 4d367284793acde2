// Whole files and fresh files on Windows: paths in the system code page (the fresh file made
// through the wide calls, which the build's platform shares for its UTF-16 paths).
#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>

#include "pack/platform/file.h"
#include "base/fresh_name.h"
#include "pack/platform/code_page_win.h"
#include "pack/platform/file_win.h"
#include "pack/platform/handle_win.h"

namespace qrv {

namespace {

// A fresh file beside its path, written at offsets (its own write position kept here, so that
// the handle's is never relied on), moved over the path by Commit.
class FreshWinFile : public OutputFile {
 public:
  FreshWinFile(HANDLE h, std::wstring fresh, std::wstring path, bool writesAt)
      : h_(h), fresh_(std::move(fresh)), path_(std::move(path)), writesAt_(writesAt) {}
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
  // The move replaces whatever has the name, a link included, without following it.
  Status Commit() override {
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

// The fresh name goes after the path's last '\', '/' or ':' (UTF-16 has no byte of a longer
// character that looks like one).
Status CreateFreshFileWide(const std::wstring& path, bool writesAt, std::unique_ptr<OutputFile>* out) {
  out->reset();
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  const size_t cut = path.find_last_of(L"\\/:");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    const std::string name = FreshName(FreshNameValue(GetCurrentProcessId(), attempt));
    const std::wstring fresh = folder + std::wstring(name.begin(), name.end());
    HANDLE h = CreateFileW(fresh.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      out->reset(new FreshWinFile(h, fresh, path, writesAt));
      return Status();
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Status::System(error);
  }
  return Status::Of(StatusKind::kSystem, ERROR_FILE_EXISTS);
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
