// The build's file system on Windows: ANSI calls, names in the system's code page; the folder
// is listed in UTF-16 so that a name the code page cannot hold is seen as such.
#include <windows.h>

#include <string>

#include "pack/platform/platform.h"
#include "pack/platform/code_page_win.h"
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

}  // namespace

std::unique_ptr<BuildPlatform> MakeBuildPlatform(uint32_t /*codePage*/) {
  return std::unique_ptr<BuildPlatform>(new WinBuildPlatform());
}

}  // namespace qrv
