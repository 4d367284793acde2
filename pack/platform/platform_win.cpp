// The build's file system on Windows: names in the system's code page (format 1) or in UTF-8
// (format 2), every path converted exactly to UTF-16 and made full from the source folder's
// for the wide calls; the folder is listed in UTF-16 so that a name the names' code page
// cannot hold is seen as such.
#include <windows.h>

#include <string>
#include <vector>

#include "pack/platform/platform.h"
#include "container/file_time.h"
#include "pack/platform/code_page_win.h"
#include "pack/platform/file_win.h"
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

// How one build spells its names: in the system's code page (format 1) or in UTF-8 (format
// 2, so that any name the file system holds is packed whatever the system's code page). Every
// call goes through the wide calls on the full path, so that the code page never guesses.
class WinBuildPlatform : public BuildPlatform {
 public:
  explicit WinBuildPlatform(bool utf8) : utf8_(utf8) {}

  uint32_t CodePage() override { return NamesCodePage(); }

  // Its full path is kept: every later name is taken from it.
  Status OpenFolder(const std::string& folder) override {
    folder_.clear();  // a relative folder is taken from the working directory
    std::wstring full;
    if (Status s = FullPath(folder, &full); !s) return s;
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Status::LastSystemError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Status::System(ERROR_DIRECTORY);
    folder_ = full;
    return Status();
  }

  Status ListFolder(std::vector<ListedFile>* files) override { return ListFolderAt("", files); }

  // The names come as UTF-16 and are converted exactly: the ANSI listing would put '?' or a
  // look-alike for a character the code page cannot hold.
  Status ListFolderAt(const std::string& folder, std::vector<ListedFile>* files) override {
    files->clear();
    std::wstring pattern;
    if (Status s = FullPath(folder, &pattern); !s) return s;
    if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(LongForm(pattern).c_str(), &fd);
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
      f.encodable = ToCodePage(NamesCodePage(), name, &text);
      // A name that does not convert is only shown: the build stops at it.
      if (!f.encodable) text = ShownInCodePage(NamesCodePage(), name);
      f.diskName = JoinPath(folder, text);
      f.archiveName = f.diskName;
      f.size = uint64_t(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
      const uint64_t written =
          uint64_t(fd.ftLastWriteTime.dwHighDateTime) << 32 | fd.ftLastWriteTime.dwLowDateTime;
      f.time = written < kMaxEntryTime ? written : kMaxEntryTime;
      f.readOnly = f.kind == ItemKind::kPlainFile && (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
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
    std::wstring full;
    if (path.empty() || !FullPath(path, &full)) return id;
    ScopedFile h(CreateFileW(LongForm(full).c_str(), FILE_READ_ATTRIBUTES,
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
    std::wstring full;
    if (Status s = FullPath(diskName, &full); !s) return s;
    HANDLE h = CreateFileW(LongForm(full).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Status::LastSystemError();
    std::unique_ptr<WinInput> input(new WinInput(h));
    if (GetFileType(h) != FILE_TYPE_DISK) return Status::Of(StatusKind::kNotPlainFile);
    *in = std::move(input);
    return Status();
  }

  // The output's folder and those above it, where that folder is missing (as `7z a` makes
  // them): one that is there, link or not, is the user's; anything else stays for the
  // create to report.
  static Status MakeMissingFolder(const std::wstring& full) {
    const size_t cut = full.find_last_of(L'\\');
    if (cut == std::wstring::npos) return Status();
    const std::wstring folder = full.substr(0, cut + 1);
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return Status();
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return Status();
    return MakeFoldersWide(folder);
  }

  // Format 2 writes its archive at offsets (header and directory after the data).
  Status CreateOutput(const std::string& path, std::unique_ptr<OutputFile>* out) override {
    out->reset();
    std::wstring full;
    if (path.empty()) return Status::Of(StatusKind::kNotPlainFile);
    if (Status s = FullPath(path, &full); !s) return s;
    full = LongForm(full);
    if (Status s = MakeMissingFolder(full); !s) return s;
    if (Status s = MayReplaceWide(full); !s) return s;
    return CreateBuildOutputWide(full, utf8_, out);
  }

 private:
  // `path` in the build's spelling as a full UTF-16 path: a relative one is taken inside the
  // opened folder (one that starts at the root, on the folder's drive), "" is the folder.
  Status FullPath(const std::string& path, std::wstring* full) const {
    std::wstring wide;
    if (!FromCodePage(NamesCodePage(), path, &wide)) return Status::System(ERROR_INVALID_NAME);
    const bool rooted = !wide.empty() && (wide[0] == L'\\' || wide[0] == L'/');
    const bool drive = wide.size() >= 2 && wide[1] == L':';
    if (!folder_.empty() && !drive) {
      if (!rooted) {
        wide = wide.empty() ? folder_ : folder_ + L'\\' + wide;
      } else if (folder_.size() >= 2 && folder_[1] == L':' &&
                 !(wide.size() >= 2 && (wide[1] == L'\\' || wide[1] == L'/'))) {
        wide = folder_.substr(0, 2) + wide;
      }
    }
    if (wide.empty()) return Status::System(ERROR_INVALID_NAME);
    // The full form is as long as it needs: the first answer says how long.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD n = GetFullPathNameW(wide.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
      if (n == 0) return Status::LastSystemError();
      if (n < buffer.size()) {
        full->assign(buffer.data(), n);
        return Status();
      }
      buffer.resize(n + 1);
    }
  }

  // The system's code page is asked for each time, as the ANSI calls would.
  uint32_t NamesCodePage() const { return utf8_ ? CP_UTF8 : GetACP(); }

  // A full path past MAX_PATH in the form the wide calls take at any length.
  static std::wstring LongForm(const std::wstring& full) {
    if (full.size() < MAX_PATH || full.compare(0, 4, L"\\\\?\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
  }

  bool utf8_;
  std::wstring folder_;  // the opened folder's full path ("" until then)
};

}  // namespace

// Code page 65001 is the format-2 build's: names in UTF-8. Any other is the system's own (the
// argument names no other).
std::unique_ptr<BuildPlatform> MakeBuildPlatform(uint32_t codePage) {
  return std::unique_ptr<BuildPlatform>(new WinBuildPlatform(codePage == CP_UTF8));
}

}  // namespace qrv
