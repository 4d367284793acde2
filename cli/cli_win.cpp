// The Windows half: every text is in the system code page (the ANSI calls use it); only the
// command line is read as UTF-16 and converted into it, and a name from an archive is checked
// to be text of that page. Files through the ANSI Win32 calls.
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <exception>
#include <new>
#include <string>

#include "pack/platform/code_page_win.h"
#include "cli/cli_platform.h"

namespace qrv {
namespace cli {
namespace {

// Characters of the system code page in a text; 0 when it is no valid text of that page.
int CharactersOf(const std::string& text) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                             nullptr, 0);
}

// The archive's texts are in the system code page already; a text from an archive must be
// valid text of it.
class IdentityCodec : public TextCodec {
 public:
  bool ToArchive(const std::string& text, std::string* bytes) override {
    *bytes = text;
    return true;
  }
  bool FromArchive(const std::string& bytes, std::string* text) override {
    *text = bytes;
    return bytes.empty() || CharactersOf(bytes) > 0;
  }
};

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t FromHandle(HANDLE h) { return reinterpret_cast<intptr_t>(h); }
const intptr_t kNoHandle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The joint of a folder's path and a name: none when the path ends in a separator, judged by
// its last character, not its last byte.
const char* JointAfter(const std::string& path) {
  if (path.empty()) return "\\";
  const char* end = path.c_str() + path.size();
  const char* last = CharPrevA(path.c_str(), end);
  return last + 1 == end && IsSeparator(*last) ? "" : "\\";
}

// A fresh file's name as CreateEntry makes it: "~qrv" + 8 hex digits + ".tmp".
constexpr const char kFreshNameShape[] = "~qrv00000000.tmp";

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes the folder and its missing parents. The path is walked by characters of the system
// code page: the second byte of a double-byte character may be 0x5C.
bool MakeFolders(const std::string& path) {
  if (IsFolder(path)) return true;
  const char* start = path.c_str();
  for (const char* p = start; *p; p = CharNextA(p)) {
    if (IsSeparator(*p) && p != start && p[-1] != ':') {
      std::string prefix(start, size_t(p - start));
      if (!IsFolder(prefix) && !CreateDirectoryA(prefix.c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
      }
    }
  }
  return CreateDirectoryA(path.c_str(), nullptr) || IsFolder(path);
}

bool WriteAll(HANDLE h, const void* data, uint32_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD written = 0;
    if (!WriteFile(h, p, n, &written, nullptr) || written == 0) return false;
    p += written;
    n -= written;
  }
  return true;
}

}  // namespace

// The C runtime's argv is the ANSI command line, where the system has already put '?' or a
// look-alike for each character the code page cannot hold.
std::vector<std::string> ProgramArguments(int, char**, std::vector<bool>* lost) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) throw std::bad_alloc();  // its only failure: no memory for the result
  std::vector<std::string> args;
  lost->clear();
  for (int i = 1; i < n; ++i) {
    std::string bytes;
    const bool exact = ToSystemCodePage(wide[i], &bytes);
    args.push_back(exact ? bytes : ShownInSystemCodePage(wide[i]));
    lost->push_back(!exact);
  }
  LocalFree(wide);
  return args;
}

uint32_t DefaultCodePage() { return GetACP(); }
bool CodePageSelectable() { return false; }

std::unique_ptr<TextCodec> MakeCodec(uint32_t) { return std::unique_ptr<TextCodec>(new IdentityCodec); }

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  char buffer[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return path;
  return std::string(buffer, n);
}

std::string FullPathOf(const std::string& folder, const std::string& name) {
  const std::string full = AbsolutePath(folder);
  return full + JointAfter(full) + name;
}

bool EntryPathFits(const std::string& folder, const std::string& name) {
  // The ANSI calls convert a path into a buffer of MAX_PATH UTF-16 units, the NUL included.
  for (const std::string& path : {FullPathOf(folder, name), FullPathOf(folder, kFreshNameShape)}) {
    const int n = CharactersOf(path);
    if (n <= 0 || n >= MAX_PATH) return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  InputFile file;
  if (!file.Open(path) || file.size() >= 0x80000000ull) return false;
  try {
    bytes->assign(size_t(file.size()), '\0');
  } catch (const std::exception&) {
    return false;  // more than this 32-bit program can hold
  }
  return bytes->empty() || file.ReadAt(0, &(*bytes)[0], uint32_t(bytes->size()));
}

// ---- InputFile ------------------------------------------------------------------------------

InputFile::InputFile() : handle_(kNoHandle) {}
InputFile::~InputFile() {
  if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
}

bool InputFile::Open(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return false;
  }
  handle_ = FromHandle(h);
  size_ = uint64_t(size.QuadPart);
  return true;
}

bool InputFile::ReadAt(uint64_t offset, void* buffer, uint32_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    OVERLAPPED at = {};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), p, n, &got, &at) || got == 0) return false;
    p += got;
    offset += got;
    n -= got;
  }
  return true;
}

// ---- OutputFolder ---------------------------------------------------------------------------

OutputFolder::OutputFolder() : folder_(kNoHandle), file_(kNoHandle) {}
OutputFolder::~OutputFolder() { AbandonEntry(); }

bool OutputFolder::Open(const std::string& path) {
  if (path.empty() || !MakeFolders(path)) return false;
  path_ = path;
  return true;
}

std::string OutputFolder::PathOf(const std::string& name) const {
  return path_ + JointAfter(path_) + name;
}

bool OutputFolder::CreateEntry(const std::string& name) {
  // The data goes to a new file of a fresh name first; CloseEntry moves it over the entry's
  // name. A move replaces whatever has that name (a link included) without following it,
  // which deleting first would not do everywhere.
  target_ = PathOf(name);
  for (DWORD n = 0; n < 1000; ++n) {
    char unique[32];
    snprintf(unique, sizeof unique, "~qrv%08lX.tmp", GetTickCount() + n * 7919ul);
    std::string temp = PathOf(unique);
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file_ = FromHandle(h);
      temp_ = temp;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return false;
}

bool OutputFolder::Write(const void* data, uint32_t n) { return WriteAll(AsHandle(file_), data, n); }

bool OutputFolder::CloseEntry() {
  HANDLE h = AsHandle(file_);
  file_ = kNoHandle;
  bool ok = h != INVALID_HANDLE_VALUE && CloseHandle(h) &&
            MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileA(temp_.c_str());
  temp_.clear();
  return ok;
}

void OutputFolder::AbandonEntry() {
  if (file_ == kNoHandle) return;
  CloseHandle(AsHandle(file_));
  file_ = kNoHandle;
  DeleteFileA(temp_.c_str());
  temp_.clear();
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace cli
}  // namespace qrv
