// What the files of the format-2 stub (ostrelz.exe) share: the run's state, which each step of
// ostrelz_main.cpp leaves for the next, its switches (switches_wide.cpp) and the records of
// what it made, for the clean-up after a waited command (clean_up.cpp).
#pragma once
#include "container/format2.h"
#include "container/lzma2_decoder.h"
#include "container/x86_filter.h"
#include "extractor/text_calls.h"

namespace ostrel {

// The run's switches, read from its command line.
struct Switches {
  bool silent;
  bool help;
  bool unknown;
  bool unpackOnly;           // /X: unpack, start nothing (and, with the wait flag, remove nothing)
  const wchar_t* target;     // /D=: the folder as given (null: %TEMP%\by <archive name>)
  const wchar_t* arguments;  // passed on to the command
};

// `line` (the process's command line, changed in place): the program's name, then switches
// ("/" and a letter; quotes group, and are taken out), up to "--" or the first argument that
// is no switch; what follows is passed on as it stands.
void ReadSwitches(wchar_t* line, Switches* s);

// The switches' help, in a message box titled `title`.
void ShowHelp(const wchar_t* title);

inline bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// What the run made at an entry: for the removal after a waited command, and so that no later
// entry lands on it under another name. A file by its identity (one file has one volume
// serial number and file index under every name; a file index may be given again to a file
// made after this one was removed, so its size and time of last write are compared too for
// the removal), or a folder that did not exist before, by its identity.
struct Made {
  uint32_t position;    // where the entry's path starts in the directory
  uint16_t pathLength;
  bool made;            // the run made a file or a folder there
  qrv::EntryKind kind;  // which of them
  Identity id;
  DWORD sizeHigh, sizeLow;
  FILETIME written;
};

// The records of the entries before the one being unpacked.
struct MadeSoFar {
  const Made* made;
  uint32_t count;

  bool Has(const BY_HANDLE_FILE_INFORMATION& info) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (made[i].made && made[i].id.Names(info)) return true;
    }
    return false;
  }
};

// The data region, read front to back from where the file stands.
struct Input {
  HANDLE file;
  uint64_t left;
};

// The progress of the unpack, in a bar drawn under the banner's text once it lasts beyond the
// banner's second (ShowProgress in ostrelz_main.cpp).
struct Progress {
  HWND banner;     // null when the run is silent
  uint64_t done;   // bytes of the stream handed out
  uint64_t total;  // the unpacked size
  DWORD drawn;     // when the bar was last drawn (or the banner's wait ended)
};

// The unpacked stream: decoded pieces in the window, or stored pieces read into `buffer`;
// with x86 ranges, decoded pieces through the filter's inverse into `buffer`.
struct Stream {
  Input input;
  qrv::Lzma2Decoder* decoder;  // null for stored data
  uint8_t* buffer;
  const uint8_t* piece;
  uint32_t left;
  Progress progress;
  qrv::X86Ranges ranges;
};

// The run's state: what each step leaves for the next, released once at the end.
struct Run {
  Switches switches;
  wchar_t* name;           // the archive's file name inside path
  HANDLE archive;
  void* directory;    // its D bytes (an LZMA2 directory's decoder behind them, spent)
  uint8_t* transfer;  // 64 KiB and 4: the data CRC's reads, then the stored data's pieces or
                      // the decoded ones undone
  void* decoder;      // the decoder and its window, one allocation
  wchar_t* target;    // the entry's long path, and a fresh file's beside it
  Made* made;         // what was made at each entry
  bool wait;
  wchar_t* plain;       // the extraction folder's path without "\\?\"
  wchar_t* longFolder;  // the path the files are made under
  wchar_t* folderEnd;
  wchar_t* firstMade;   // where the first folder the run made ends (null: none)
  uint32_t entries;     // entries unpacked
  Stream stream;
  qrv::ArchiveLayout layout;
  wchar_t path[MAX_PATH];  // the archive's own path; its folder once unpacked
};

// A folder goes once it is empty and nothing holds it any more; tried again for a moment
// while another program holds it (clean_up.cpp).
bool RemoveFolder(const wchar_t* path);

// With the wait flag, once the command has ended or the run has failed: what the run made
// goes (RemoveMade), then the folders it made on the way to the extraction folder.
void RemoveRun(Run* r);

// The entry's path behind the folder at `folderEnd`: '\\' and the UTF-8 path as UTF-16, "/" as
// "\\". Returns where its last component starts.
wchar_t* PutEntryPath(wchar_t* folderEnd, const char* path, uint32_t length);

bool UserReadsJapanese();

// The stub's text of `outcome` in the user's interface language (Japanese or English) as
// UTF-16, into `to` of `size` units: its notice, or at kDone the help of /?. Unpacked from the
// stub's packed data on the stack (banner_packed.cpp); empty when that cannot be had.
void PackedText(Outcome outcome, wchar_t* to, int size);

}  // namespace ostrel
