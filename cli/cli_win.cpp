// The Windows half: every text is in the system code page (the ANSI calls use it); only the
// command line is read as UTF-16 and converted into it, and a name from an archive is checked
// to be text of that page. Files through the ANSI Win32 calls.
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <new>
#include <string>
#include <vector>

#include "pack/platform/code_page_win.h"
#include "pack/platform/handle_win.h"
#include "pack/platform/reason.h"
#include "cli/cli_platform.h"

namespace qrv {
namespace cli {
namespace {

// Characters of the system code page in a text; 0 when it is no valid text of that page.
int CharactersOf(const std::string& text) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                             nullptr, 0);
}

// Whether every single-byte character of `text` is a character of the system code page.
// Windows hands a byte its code page leaves unassigned through as a C1 control (U+0080 to
// U+009F: 0x80 in 932, 0x81 in 1252) or as a private-use character (U+F8F0 and on: 0xA0 and
// 0xFD to 0xFF in 932); iconv, and so the Linux command line, refuses such bytes, and so does
// this program.
bool SingleBytesAreCharacters(const std::string& text) {
  const UINT codePage = GetACP();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsDBCSLeadByteEx(codePage, c)) {
      ++i;
      continue;
    }
    if (c < 0x80) continue;
    wchar_t w = 0;
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &text[i], 1, &w, 1) != 1) return false;
    if ((w >= 0x80 && w <= 0x9F) || (w >= 0xE000 && w <= 0xF8FF)) return false;
  }
  return true;
}

// The archive's texts are in the system code page already; a text from an archive must be
// valid text of it, every byte a character.
class IdentityCodec : public TextCodec {
 public:
  bool ToArchive(const std::string& text, std::string* bytes) override {
    *bytes = text;
    return true;
  }
  bool FromArchive(const std::string& bytes, std::string* text) override {
    *text = bytes;
    return bytes.empty() || (CharactersOf(bytes) > 0 && SingleBytesAreCharacters(bytes));
  }
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The joint of a folder's path and a name: none when the path ends in a separator, judged by
// its last character, not its last byte.
const char* JointAfter(const std::string& path) {
  if (path.empty()) return "\\";
  const char* end = path.c_str() + path.size();
  const char* last = CharPrevA(path.c_str(), end);
  return last + 1 == end && IsSeparator(*last) ? "" : "\\";
}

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
        RecordFailure();
        return false;
      }
    }
  }
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  RecordFailure();
  return IsFolder(path);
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

std::string Utf8Of(const std::string& text) {
  if (text.empty()) return text;
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return std::string();
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &wide[0], n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return std::string();
  std::string utf8(size_t(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &utf8[0], m, nullptr, nullptr);
  return utf8;
}

bool UserReadsJapanese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE; }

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

// ---- InputFile ------------------------------------------------------------------------------

struct InputFile::Handle {
  explicit Handle(HANDLE h) : file(h) {}
  ScopedFile file;
};

InputFile::InputFile() = default;
InputFile::~InputFile() = default;

bool InputFile::Open(const std::string& path) {
  std::unique_ptr<Handle> handle(new Handle(CreateFileA(path.c_str(), GENERIC_READ,
                                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!handle->file) {
    RecordFailure();
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle->file.get(), &size)) {
    RecordFailure();
    return false;
  }
  if (GetFileType(handle->file.get()) != FILE_TYPE_DISK) return false;
  handle_ = std::move(handle);
  size_ = uint64_t(size.QuadPart);
  return true;
}

bool InputFile::ReadAt(uint64_t offset, void* buffer, uint32_t n) {
  return ReadAllAt(handle_->file.get(), offset, buffer, n);
}

// ---- OutputFolder ---------------------------------------------------------------------------

namespace {

// An entry made under its own name where nothing had it: removed by name when it is not
// finished.
class NewWinEntry : public OutputEntry {
 public:
  NewWinEntry(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~NewWinEntry() override {
    if (!h_) return;
    h_.reset();
    DeleteFileA(path_.c_str());
  }
  bool Write(const void* data, uint32_t n) override { return WriteAll(h_.get(), data, n); }
  bool Close() override {
    if (h_.reset()) return true;
    RecordFailure();
    DeleteFileA(path_.c_str());
    return false;
  }

 private:
  ScopedFile h_;
  const std::string path_;
};

// An entry whose name something had already: a fresh file in the folder, moved over the name
// when it is complete. A move replaces whatever has that name (a link included) without
// following it, which deleting first would not do everywhere.
class FreshWinEntry : public OutputEntry {
 public:
  explicit FreshWinEntry(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
  bool Write(const void* data, uint32_t n) override { return file_->Write(data, n); }
  bool Close() override {
    std::unique_ptr<OutputFile> file = std::move(file_);
    return file->Commit();  // a failed one removes its fresh file as it goes
  }

 private:
  std::unique_ptr<OutputFile> file_;
};

}  // namespace

struct OutputFolder::State {};

OutputFolder::OutputFolder() : state_(new State) {}
OutputFolder::~OutputFolder() = default;

bool OutputFolder::Open(const std::string& path) {
  if (path.empty() || !MakeFolders(path)) return false;
  path_ = path;
  return true;
}

std::string OutputFolder::PathOf(const std::string& name) const {
  return path_ + JointAfter(path_) + name;
}

std::unique_ptr<OutputEntry> OutputFolder::CreateEntry(const std::string& name, uint32_t) {
  // One new name in the common case: each new name makes some systems look through the whole
  // folder, and a fresh file and its move would be two.
  const std::string path = PathOf(name);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<OutputEntry>(new NewWinEntry(h, path));
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
    RecordFailureCode(error);
    return nullptr;
  }
  std::unique_ptr<OutputFile> fresh = CreateFreshFile(path);
  if (!fresh) return nullptr;
  return std::unique_ptr<OutputEntry>(new FreshWinEntry(std::move(fresh)));
}

// ---- threads --------------------------------------------------------------------------------

struct Lock::Handle {
  Handle() { InitializeCriticalSection(&section); }
  ~Handle() { DeleteCriticalSection(&section); }
  CRITICAL_SECTION section;
};

Lock::Lock() : handle_(new Handle) {}
Lock::~Lock() = default;
void Lock::Enter() { EnterCriticalSection(&handle_->section); }
void Lock::Leave() { LeaveCriticalSection(&handle_->section); }

namespace {

struct Share {
  void (*work)(void*, unsigned);
  void* context;
  unsigned index;
};

DWORD WINAPI RunShare(LPVOID share) {
  const Share& s = *static_cast<Share*>(share);
  s.work(s.context, s.index);
  return 0;
}

}  // namespace

void RunTogether(unsigned count, void (*work)(void* context, unsigned index), void* context) {
  if (count == 0) return;
  std::vector<Share> shares(count);
  std::vector<HANDLE> threads(count, nullptr);
  for (unsigned i = 0; i + 1 < count; ++i) {
    shares[i] = {work, context, i};
    threads[i] = CreateThread(nullptr, 256 * 1024, RunShare, &shares[i],
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }
  work(context, count - 1);
  for (unsigned i = 0; i + 1 < count; ++i) {
    if (threads[i]) {
      WaitForSingleObject(threads[i], INFINITE);
      CloseHandle(threads[i]);
    } else {
      work(context, i);
    }
  }
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace cli
}  // namespace qrv
