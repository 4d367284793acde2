// Whole files and fresh files on Windows: ANSI calls, paths in the system code page.
#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>

#include "pack/platform/file.h"
#include "base/fresh_name.h"
#include "pack/platform/handle_win.h"

namespace qrv {

namespace {

class FreshWinFile : public OutputFile {
 public:
  FreshWinFile(HANDLE h, std::string fresh, std::string path)
      : h_(h), fresh_(std::move(fresh)), path_(std::move(path)) {}
  ~FreshWinFile() override {
    h_.reset();
    if (!committed_) DeleteFileA(fresh_.c_str());
  }
  Status Write(const void* data, uint32_t n) override { return WriteAllTo(h_.get(), data, n); }
  Status Position(uint64_t* position) override {
    LARGE_INTEGER zero, pos;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(h_.get(), zero, &pos, FILE_CURRENT)) return Status::LastSystemError();
    *position = uint64_t(pos.QuadPart);
    return Status();
  }
  // The move replaces whatever has the name, a link included, without following it.
  Status Commit() override {
    if (!h_.reset() || !MoveFileExA(fresh_.c_str(), path_.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::LastSystemError();
    }
    committed_ = true;
    return Status();
  }

 private:
  ScopedFile h_;
  std::string fresh_;
  std::string path_;
  bool committed_ = false;
};

// The folder part of a path, up to and with its last '\', '/' or ':'. The path is walked by
// characters of the system code page: the second byte of a double-byte character may be 0x5C.
std::string FolderPartOf(const std::string& path) {
  const char* start = path.c_str();
  const char* end = start;
  for (const char* p = start; *p; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') end = p + 1;
  }
  return std::string(start, size_t(end - start));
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

Status MayReplace(const std::string& path) {
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Status();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Status::Of(StatusKind::kNotPlainFile, ERROR_ACCESS_DENIED);
  }
  ScopedFile probe(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return probe ? Status() : Status::LastSystemError();
}

Status CreateFreshFile(const std::string& path, std::unique_ptr<OutputFile>* out) {
  out->reset();
  if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
  const std::string folder = FolderPartOf(path);
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    const std::string fresh = folder + FreshName(FreshNameValue(GetCurrentProcessId(), attempt));
    HANDLE h = CreateFileA(fresh.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      out->reset(new FreshWinFile(h, fresh, path));
      return Status();
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Status::System(error);
  }
  return Status::Of(StatusKind::kSystem, ERROR_FILE_EXISTS);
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
