// The extractor: the program at the front of every archive. Plain procedural code on ANSI
// Win32 calls and the runtime's byte streams; no C++ library, no static constructors.
#pragma once
#include <stdio.h>  // first: keeps the runtime's own printf family (no mingw replacement)
#include <stdint.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace ostrel {

// How a run ends: each value has its notice and exit code in kNotices (notices.cpp).
enum Outcome {
  kDone = 0,            // exit 0, no notice
  kCannotOpen,          // the program's own file cannot be opened for reading
  kDamaged,             // damaged archive or unsafe entry name: nothing is written
  kOwnPathTooLong,      // the program's own path does not fit its 256-byte buffer
  kFolderPathTooLong,   // temporary path + "by " + archive name does not fit 256 bytes
  kFolderFailed,        // the extraction folder cannot be created or entered
  kWriteFailed,         // an output file cannot be created, written or closed
  kNoMemory,            // the directory buffer cannot be had
};

struct Notice {
  const char* text;  // shown in the banner for kNoticeMilliseconds; none for kDone
  int exitCode;
};
extern const Notice kNotices[];

constexpr DWORD kAppNameMilliseconds = 1000;
constexpr DWORD kNoticeMilliseconds = 4000;
constexpr DWORD kPathBufferSize = 256;  // paths and the banner text: 255 bytes and the NUL

// The program's instance, recorded first thing by ExtractorMain; the banner loads its bitmap
// and registers its window class through it.
extern HINSTANCE g_instance;

int ExtractorMain(HINSTANCE instance);

// Creates `name` in the working directory and copies `size` bytes of the archive stream into
// it, in pieces of 64 KiB. kDone, kWriteFailed (create, write or close failed), kDamaged (the
// archive ended early) or kNoMemory (no transfer buffer).
Outcome CopyEntryOut(FILE* archive, const char* name, uint32_t size);

// Shows the banner picture centred on the screen with `text` over it and returns after
// `milliseconds`. The window stays until the process ends.
void ShowBanner(const char* text, DWORD milliseconds);

// Starts `command` with the extraction folder as working directory, its program looked up in
// the folder first, then in the system folders and the search path, never in the archive's own
// folder (`archiveFolder`). With `browse`, starts the file browser on `folder` instead.
// Nothing is started for an empty command or a program that is not found.
void StartCommand(const char* command, const char* folder, const char* archiveFolder,
                  bool browse);

// The part of `path` after its last '\' or '/', scanned as characters of the system code page.
const char* AfterLastSeparator(const char* path);

}  // namespace ostrel
