// The build's file system on Windows: ANSI calls, names in the system's code page; the folder
// is listed in UTF-16 so that a name the code page cannot hold is seen as such.
#include <windows.h>

#include <string>

#include "pack/platform/platform.h"
#include "pack/platform/code_page_win.h"
#include "pack/platform/handle_win.h"
#include "pack/platform/reason.h"

namespace qrv {

namespace {

class WinInput : public InputFile {
 public:
  explicit WinInput(HANDLE h) : h_(h) {}
  uint32_t Read(void* buffer, uint32_t n) override {
    uint32_t total = 0;
    char* p = static_cast<char*>(buffer);
    while (total < n) {
      DWORD got = 0;
      if (!ReadFile(h_.get(), p + total, n - total, &got, nullptr)) {
        RecordFailure();
        break;
      }
      if (got == 0) break;
      total += got;
    }
    return total;
  }
  // A disk file gives less than asked only at its end: a file that is all there answers the
  // question for n + 1 in one call.
  uint32_t ReadToEnd(void* buffer, uint32_t n) override {
    DWORD got = 0;
    if (!ReadFile(h_.get(), buffer, n + 1, &got, nullptr)) {
      RecordFailure();
      return 0;
    }
    if (got >= n || got == 0) return got;
    return got + Read(static_cast<char*>(buffer) + got, n + 1 - got);
  }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t n) override {
    return ReadAllAt(h_.get(), offset, buffer, n);
  }

 private:
  ScopedFile h_;
};

class WinBuildPlatform : public BuildPlatform {
 public:
  uint32_t CodePage() override { return GetACP(); }

  bool EnterFolder(const std::string& folder) override {
    if (SetCurrentDirectoryA(folder.c_str())) return true;
    RecordFailure();
    return false;
  }

  // The names come as UTF-16 and are converted exactly: the ANSI listing would put '?' or a
  // look-alike for a character the code page cannot hold. A name that converts exactly opens
  // the same file through the ANSI calls.
  bool ListFolder(std::vector<ListedFile>* files) override {
    files->clear();
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(L"*", &fd);
    if (find == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
      RecordFailure();
      return false;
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
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    if (!complete) RecordFailure();
    FindClose(find);
    return complete;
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

  std::unique_ptr<InputFile> OpenInput(const std::string& diskName) override {
    HANDLE h = CreateFileA(diskName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      RecordFailure();
      return nullptr;
    }
    return std::unique_ptr<InputFile>(new WinInput(h));
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& path) override {
    return MayReplace(path) ? CreateFreshFile(path) : nullptr;
  }
};

}  // namespace

std::unique_ptr<BuildPlatform> MakeBuildPlatform(uint32_t /*codePage*/) {
  return std::unique_ptr<BuildPlatform>(new WinBuildPlatform());
}

}  // namespace qrv
