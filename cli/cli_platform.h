// The command line's platform half: text conversion, reading files, writing extracted files.
// cli_posix.cpp converts between UTF-8 and the archive's code page with iconv; cli_win.cpp uses
// the system code page as it stands and converts only the UTF-16 command line into it.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "pack/platform/file.h"

namespace qrv {
namespace cli {

// The arguments after the program's name, in the program's own text. The host takes argv as it
// is. Windows reads the command line as UTF-16 and converts each argument to the system code
// page exactly; one that does not convert is marked in `lost` and holds its text as shown
// (<U+XXXX> for what the code page cannot hold).
std::vector<std::string> ProgramArguments(int argc, char** argv, std::vector<bool>* lost);

// 932 on the host; the system code page (GetACP) on Windows.
uint32_t DefaultCodePage();
// False on Windows: there the archive's code page is always the system's.
bool CodePageSelectable();

// The program's own text (valid text of it, as every name of an opened archive is) as UTF-8:
// the host's text already is; Windows converts from the system code page.
std::string Utf8Of(const std::string& text);

// Whether the user reads the system's Japanese texts alone: the host asks the locale of
// messages (LC_ALL, LC_MESSAGES, LANG: a name that begins with "ja"), Windows the user's UI
// language. Otherwise every Japanese message is followed by its English meaning.
bool UserReadsJapanese();

// Converts between the program's own text (UTF-8 on the host, the system code page on Windows)
// and the archive's code page.
class TextCodec {
 public:
  virtual ~TextCodec() = default;
  virtual bool ToArchive(const std::string& text, std::string* bytes) = 0;
  virtual bool FromArchive(const std::string& bytes, std::string* text) = 0;
};

// Null when the code page cannot be converted on this platform.
std::unique_ptr<TextCodec> MakeCodec(uint32_t codePage);

// A relative path resolved against the current directory; an empty path stays empty.
std::string AbsolutePath(const std::string& path);

// The full path of the file `name` inside `folder` (a relative folder taken against the
// current directory), as the platform spells it.
std::string FullPathOf(const std::string& folder, const std::string& name);

// Whether OutputFolder can make the entry `name` inside `folder`: on Windows its full path and
// that of the fresh file written before it hold fewer than MAX_PATH characters, the limit of
// the ANSI file calls; on the host the name is at most NAME_MAX bytes and the path shorter
// than PATH_MAX.
bool EntryPathFits(const std::string& folder, const std::string& name);

// Whole files are read by qrv::ReadWholeFile (pack/platform/file.h): it refuses 2^31 bytes and
// more.

// An archive opened for reading at any offset.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  bool Open(const std::string& path);
  uint64_t size() const { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t n);

 private:
  struct Handle;  // the platform's open file
  std::unique_ptr<Handle> handle_;
  uint64_t size_ = 0;
};

// One file being made by OutputFolder::CreateEntry: Write..., then Close. Destroyed without a
// successful Close (after a failure, or when the extraction stops), it removes the partial
// file.
class OutputEntry {
 public:
  virtual ~OutputEntry() = default;
  virtual bool Write(const void* data, uint32_t n) = 0;  // false unless all n bytes went
  // Finishes the entry; false when the close (or the move into place) failed, and then the
  // file is gone.
  virtual bool Close() = 0;
};

// The folder an archive is unpacked into. Files are created inside it only, by bare name; a
// name that already exists is replaced by a fresh file moved over it when complete (a link of
// that name is replaced, never followed; the old file is never truncated or removed first).
// CreateEntry may be called from several threads at once, each entry then written by one.
class OutputFolder {
 public:
  OutputFolder();
  virtual ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  // Makes the folder (and its missing parents) if it does not exist.
  bool Open(const std::string& path);
  // The path of an entry as the platform spells it (for messages).
  std::string PathOf(const std::string& name) const;
  // A new file of that name, created exclusively: one name and one create where nothing has
  // the name. `size` is what will be written (large entries get their room at once). Null,
  // with the system's reason recorded, when it cannot be made. Virtual for tests to stand in.
  virtual std::unique_ptr<OutputEntry> CreateEntry(const std::string& name, uint32_t size);

 private:
  struct State;  // the platform's folder
  std::string path_;
  std::unique_ptr<State> state_;
};

// A lock between threads (a mutex, or a critical section on Windows).
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Enter();
  void Leave();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Holds a Lock for its scope.
class Locked {
 public:
  explicit Locked(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~Locked() { lock_.Leave(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Lock& lock_;
};

// Runs work(context, 0) ... work(context, count - 1) at the same time, the last on the calling
// thread, and returns when all have returned. Where a thread cannot be started its share runs
// on the calling thread after the others; nothing is left undone. `work` throws nothing.
void RunTogether(unsigned count, void (*work)(void* context, unsigned index), void* context);

// Whether stderr is a terminal (progress is shown only then).
bool StderrIsTerminal();

}  // namespace cli
}  // namespace qrv
