// Whole files and fresh files on Windows: ANSI calls, paths in the system code page.
#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>

#include "pack/platform/file.h"
#include "pack/platform/fresh_name.h"
#include "pack/platform/handle_win.h"
#include "pack/platform/reason.h"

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
  bool Write(const void* data, uint32_t n) override { return WriteAll(h_.get(), data, n); }
  uint64_t Position() override {
    LARGE_INTEGER zero, pos;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(h_.get(), zero, &pos, FILE_CURRENT)) {
      RecordFailure();
      return ~uint64_t(0);
    }
    return uint64_t(pos.QuadPart);
  }
  // The move replaces whatever has the name, a link included, without following it.
  bool Commit() override {
    if (!h_.reset() || !MoveFileExA(fresh_.c_str(), path_.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      RecordFailure();
      return false;
    }
    committed_ = true;
    return true;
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

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  ScopedFile f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    RecordFailure();
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.get(), &size)) {
    RecordFailure();
    return false;
  }
  if (GetFileType(f.get()) != FILE_TYPE_DISK ||
      size.QuadPart < 0 || size.QuadPart >= 0x80000000ll) {
    return false;
  }
  try {
    bytes->assign(size_t(size.QuadPart), '\0');
  } catch (const std::bad_alloc&) {
    return false;  // more than this 32-bit program can hold
  } catch (const std::length_error&) {
    return false;
  }
  size_t done = 0;
  while (done < bytes->size()) {
    DWORD got = 0;
    if (!ReadFile(f.get(), &(*bytes)[done], DWORD(bytes->size() - done), &got, nullptr)) {
      RecordFailure();
      return false;
    }
    if (got == 0) return false;
    done += got;
  }
  return true;
}

bool MayReplace(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  ScopedFile probe(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) RecordFailure();
  return bool(probe);
}

std::unique_ptr<OutputFile> CreateFreshFile(const std::string& path) {
  if (path.empty()) return nullptr;
  const std::string folder = FolderPartOf(path);
  for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    const std::string fresh = folder + FreshName(FreshNameValue(GetCurrentProcessId(), attempt));
    HANDLE h = CreateFileA(fresh.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<OutputFile>(new FreshWinFile(h, fresh, path));
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      RecordFailure();
      break;
    }
  }
  return nullptr;
}

}  // namespace qrv
