// The build's file system on Windows. For format 1: ANSI calls, names in the system's code
// page; the folder is listed in UTF-16 so that a name the code page cannot hold is seen as
// such. For format 2 (code page 65001): every path in UTF-8, converted to UTF-16 for the wide
// calls, so that any name the file system holds is packed whatever the system's code page.
#include <windows.h>

#include <string>
#include <vector>

#include "pack/platform/platform.h"
#include "pack/platform/code_page_win.h"
#include "base/fresh_name.h"
#include "pack/platform/handle_win.h"

namespace qrv {

namespace {

class WinInput : public InputFile {
 public:
  explicit WinInput(HANDLE h) : h_(h) {}
  Status Read(void* buffer, uint32_t n, uint32_t* got) override {
    *got = 0;
    char* p = static_cast<char*>(buffer);
    while (*got < n) {
      DWORD piece = 0;
      if (!ReadFile(h_.get(), p + *got, n - *got, &piece, nullptr)) return Status::LastSystemError();
      if (piece == 0) break;
      *got += piece;
    }
    return Status();
  }
  // A disk file gives less than asked only at its end: a file that is all there answers the
  // question for n + 1 in one call.
  Status ReadToEnd(void* buffer, uint32_t n, uint32_t* got) override {
    DWORD first = 0;
    *got = 0;
    if (!ReadFile(h_.get(), buffer, n + 1, &first, nullptr)) return Status::LastSystemError();
    *got = first;
    if (first >= n || first == 0) return Status();
    uint32_t more = 0;
    const Status s = Read(static_cast<char*>(buffer) + first, n + 1 - first, &more);
    *got += more;
    return s;
  }
  Status ReadAt(uint64_t offset, void* buffer, uint32_t n) override {
    return ReadAllAt(h_.get(), offset, buffer, n);
  }

 private:
  ScopedFile h_;
};

class WinBuildPlatform : public BuildPlatform {
 public:
  uint32_t CodePage() override { return GetACP(); }

  Status EnterFolder(const std::string& folder) override {
    return SetCurrentDirectoryA(folder.c_str()) ? Status() : Status::LastSystemError();
  }

  // The names come as UTF-16 and are converted exactly: the ANSI listing would put '?' or a
  // look-alike for a character the code page cannot hold. A name that converts exactly opens
  // the same file through the ANSI calls.
  Status ListFolder(std::vector<ListedFile>* files) override {
    files->clear();
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(L"*", &fd);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? Status() : Status::System(error);
    }
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      ListedFile f;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        f.kind = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? ItemKind::kLink
                                                                    : ItemKind::kFolder;
      }
      f.encodable = ToSystemCodePage(name, &f.diskName);
      // A name that does not convert is only shown: the build stops at it.
      if (!f.encodable) f.diskName = ShownInSystemCodePage(name);
      f.archiveName = f.diskName;
      f.size = uint64_t(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
      files->push_back(std::move(f));
    } while (FindNextFileW(find, &fd));
    // The enumeration also stops on an error; a listing cut short must not pass for the whole
    // folder.
    const DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? Status() : Status::System(error);
  }

  FileIdentity Identify(const std::string& path) override {
    FileIdentity id;
    if (path.empty()) return id;
    ScopedFile h(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !GetFileInformationByHandle(h.get(), &info)) return id;
    id.exists = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    id.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return id;
  }

  // Only a plain file on a disk, as on POSIX: the name may stand for a device by now.
  Status OpenInput(const std::string& diskName, std::unique_ptr<InputFile>* in) override {
    in->reset();
    HANDLE h = CreateFileA(diskName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Status::LastSystemError();
    std::unique_ptr<WinInput> input(new WinInput(h));
    if (GetFileType(h) != FILE_TYPE_DISK) return Status::Of(StatusKind::kNotPlainFile);
    *in = std::move(input);
    return Status();
  }

  Status CreateOutput(const std::string& path, std::unique_ptr<OutputFile>* out) override {
    out->reset();
    if (Status s = MayReplace(path); !s) return s;
    return CreateFreshFile(path, out);
  }
};

// A path that is no UTF-8 names no file.
HANDLE OpenUtf8(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) {
  std::wstring wide;
  if (path.empty() || !WideOf(path, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The archive of a format-2 build: a fresh file beside the path, written at offsets (its own
// write position kept here, so that the handle's is never relied on), moved over the path by
// Commit.
class FreshUtf8File : public OutputFile {
 public:
  FreshUtf8File(HANDLE h, std::wstring fresh, std::wstring path)
      : h_(h), fresh_(std::move(fresh)), path_(std::move(path)) {}
  ~FreshUtf8File() override {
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
  bool WritesAt() const override { return true; }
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
  uint64_t position_ = 0;
  bool committed_ = false;
};

class Utf8WinBuildPlatform : public BuildPlatform {
 public:
  uint32_t CodePage() override { return CP_UTF8; }

  Status EnterFolder(const std::string& folder) override {
    std::wstring wide;
    if (!WideOf(folder, &wide)) return Status::System(ERROR_INVALID_NAME);
    return SetCurrentDirectoryW(wide.c_str()) ? Status() : Status::LastSystemError();
  }

  Status ListFolder(std::vector<ListedFile>* files) override { return ListFolderAt("", files); }

  Status ListFolderAt(const std::string& folder, std::vector<ListedFile>* files) override {
    files->clear();
    std::wstring pattern;
    if (!WideOf(folder.empty() ? std::string("*") : folder + "/*", &pattern)) {
      return Status::System(ERROR_INVALID_NAME);
    }
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(pattern.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? Status() : Status::System(error);
    }
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      ListedFile f;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        f.kind = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? ItemKind::kLink
                                                                    : ItemKind::kFolder;
      }
      std::string text;
      // A lone surrogate has no UTF-8: the name is shown, and the name check refuses it.
      f.encodable = Utf8Of(name, &text);
      if (!f.encodable) Utf8Of(LoneSurrogatesShown(name), &text);
      f.diskName = prefix + text;
      f.archiveName = f.diskName;
      f.size = uint64_t(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
      files->push_back(std::move(f));
    } while (FindNextFileW(find, &fd));
    const DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? Status() : Status::System(error);
  }

  FileIdentity Identify(const std::string& path) override {
    FileIdentity id;
    ScopedFile h(OpenUtf8(path, FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !GetFileInformationByHandle(h.get(), &info)) return id;
    id.exists = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    id.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return id;
  }

  // Only a plain file on a disk, as for format 1.
  Status OpenInput(const std::string& diskName, std::unique_ptr<InputFile>* in) override {
    in->reset();
    HANDLE h = OpenUtf8(diskName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) return Status::LastSystemError();
    std::unique_ptr<WinInput> input(new WinInput(h));
    if (GetFileType(h) != FILE_TYPE_DISK) return Status::Of(StatusKind::kNotPlainFile);
    *in = std::move(input);
    return Status();
  }

  // As MayReplace and CreateFreshFile do for format 1, through the wide calls.
  Status CreateOutput(const std::string& path, std::unique_ptr<OutputFile>* out) override {
    out->reset();
    std::wstring wide;
    if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
    if (!WideOf(path, &wide)) return Status::System(ERROR_INVALID_NAME);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return Status::Of(StatusKind::kNotPlainFile, ERROR_ACCESS_DENIED);
      }
      ScopedFile probe(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!probe) return Status::LastSystemError();
    }
    const size_t cut = wide.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : wide.substr(0, cut + 1);
    for (uint32_t attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
      const std::string name = FreshName(FreshNameValue(GetCurrentProcessId(), attempt));
      const std::wstring fresh = folder + std::wstring(name.begin(), name.end());
      HANDLE h = CreateFileW(fresh.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        out->reset(new FreshUtf8File(h, fresh, wide));
        return Status();
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Status::System(error);
    }
    return Status::Of(StatusKind::kSystem, ERROR_FILE_EXISTS);
  }

};

}  // namespace

// Code page 65001 is the format-2 build's: names in UTF-8, through the wide calls. Any other is
// the system's own (the argument names no other).
std::unique_ptr<BuildPlatform> MakeBuildPlatform(uint32_t codePage) {
  if (codePage == CP_UTF8) return std::unique_ptr<BuildPlatform>(new Utf8WinBuildPlatform());
  return std::unique_ptr<BuildPlatform>(new WinBuildPlatform());
}

}  // namespace qrv
