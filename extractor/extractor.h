// The extractors: the programs at the front of every archive. Plain procedural code, no C++
// library, no static constructors. The format-1 stub (ostrel.exe) runs on ANSI Win32 calls and
// the runtime's byte streams (its own path and the temporary folder are asked for in UTF-16 and
// converted exactly); the format-2 stub (ostrelz.exe) on the wide calls throughout. What they
// share is declared here and in text_calls.h.
#pragma once
#include <stdio.h>  // first: keeps the runtime's own printf family (no mingw replacement)
#include <stdint.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The runtime's stream and memory functions are called straight through the import table:
// the import library's jump stubs would cost 8 bytes each.
#define QRV_RUNTIME(result, name, params) \
  extern "C" result(__cdecl* const _imp__##name) params; \
  namespace ostrel { static constexpr auto& name = _imp__##name; }
QRV_RUNTIME(FILE*, _wfopen, (const wchar_t*, const wchar_t*))
QRV_RUNTIME(int, fclose, (FILE*))
QRV_RUNTIME(size_t, fread, (void*, size_t, size_t, FILE*))
QRV_RUNTIME(int, fseek, (FILE*, long, int))
QRV_RUNTIME(long, ftell, (FILE*))
QRV_RUNTIME(void*, malloc, (size_t))
QRV_RUNTIME(void, free, (void*))
#undef QRV_RUNTIME

// The linker's name for the start of the program's image: its instance.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qrv {
struct ArchiveLayout;
}  // namespace qrv

namespace ostrel {

// How a run ends. The exit code is the value negated; each failure has its notice (notices.cpp),
// shown in the banner for kNoticeMilliseconds.
enum Outcome {
  kDone = 0,            //  0: no notice
  kCannotOpen,          // -1: the program's own file cannot be opened for reading
  kDamaged,             // -2: damaged archive or unsafe entry name: nothing is written
  kOwnPathTooLong,      // -3: the program's own path is MAX_PATH characters or longer
  kFolderPathTooLong,   // -4: temporary path + "by " + archive name (+ '\' + an entry's
                        //     name) is MAX_PATH characters or longer
  kFolderFailed,        // -5: the extraction folder cannot be created or entered
  kWriteFailed,         // -6: an output file cannot be created, written or closed
  kNoMemory,            // -7: a buffer cannot be had
  kNotStarted,          // -8: a command was stored but nothing was started
  kPathNotInCodePage,   // -9: the program's own path or the temporary path has a character
                        //     that the code page cannot spell exactly
  // The format-2 stub's own:
  kFileDamaged,         // -10: a file's CRC-32 does not match after it was written (removed)
  kUnknownSwitch,       // -11: a switch the stub does not know: nothing is unpacked
  kNameTaken,           // -12: with the wait flag, a name to write is there already: nothing
                        //      is written
  kFolderIsLink,        // -13: the extraction folder, or a folder the run enters, is a link,
                        //      a junction or a volume mounted in a folder
  kFolderNameRefused,   // -14: a component of /D= is a device name, holds a stream's ':' or
                        //      another character Windows refuses: nothing is made
  // Both stubs again:
  kNoRoom,              // -15: the files take more than the free space of the target's
                        //      volume: nothing is written
};
constexpr unsigned kOutcomeCount = kNoRoom + 1;
// The format-1 stub's notice of a failed Outcome, in Japanese (code page 932) or in English
// (notices.cpp). The format-2 stub's texts are packed (PackedText in run_wide.h).
const char* Format1Notice(Outcome outcome, bool english);

constexpr DWORD kAppNameMilliseconds = 1000;
constexpr DWORD kNoticeMilliseconds = 4000;
// A path of up to MAX_PATH - 1 characters and its NUL, in bytes of a double-byte code page.
constexpr DWORD kPathBufferSize = 2 * MAX_PATH;

// The whole run; its result is the exit code. The image has no writable data: the banner
// takes the program's instance from the linker's __ImageBase itself.
int ExtractorMain();

// Writes every entry of the archive's directory, in its order, into the working directory
// with its bytes from the archive stream, which stands at the first entry's data; stops at the
// first failure. An entry is written in pieces of 64 KiB into the run's staging folder and
// moved to its name once complete (text_calls.h, EntryFile): an existing name is never opened,
// truncated or written through (a link left there, a file another program reads), and a file
// that could not be finished never gets its name. kDone, kWriteFailed (the staging folder, or a
// create, write, close or move failed), kDamaged (the archive ended early, or an entry's name
// is another name of a file this run made) or kNoMemory.
Outcome WriteEntries(FILE* archive, const qrv::ArchiveLayout& layout, const uint8_t* directory);

// Shows the banner picture centred on the screen with `text` over it and returns once
// `milliseconds` have passed. The window stays until the process ends.
void ShowBanner(const char* text, DWORD milliseconds);

// The two halves of a banner, for the stub that draws UTF-16: the picture shown, its surface
// (to draw one line at kBannerTextX/Y, and to release), then the wait. Each stub shows its own
// picture (banner_bitmap.cpp, banner_packed.cpp) in the window of ShowBannerWindow: the
// picture's size, centred on the screen, shown at once.
HDC ShowBannerPicture(HWND* window);
HWND ShowBannerWindow(int width, int height);
// The format-2 stub draws any script the system has a font for: into `surface`, the font of
// the fewest characters of `text` without a glyph, of the surface's own (the system font),
// the system's message font (which Windows links to the fonts of other scripts) and a font of
// each of a few character sets; on a tie the first.
void ChooseBannerFont(HDC surface, const wchar_t* text, int length);
void WaitShown(DWORD milliseconds);
constexpr int kBannerTextX = 20;
constexpr int kBannerTextY = 38;


// Starts `command` with the extraction folder as working directory. A bare program name is
// looked up in the folder first, then in the system folders and the search path, where no
// program is taken from the archive's own folder (`archiveFolder`, ending with its separator),
// under whatever spelling; a relative path only inside the folder; an absolute path starts as
// the author wrote it. An unquoted head with blanks is tried up to each blank, as the system
// does. With `browse`, starts the file browser on `folder` instead. kDone when the program
// started or the command is empty; kNotStarted when it names no program that may run, or the
// start failed.
Outcome StartCommand(const char* command, const char* folder, const char* archiveFolder,
                     bool browse);

// StartCommand in UTF-16 (the format-2 stub): the same rules over the wide calls; `arguments`
// (given to the run) follow the command's own after a blank; `started` (or null) receives the
// process's handle, to wait for (null when nothing was started).
Outcome StartCommandWide(const wchar_t* command, const wchar_t* folder,
                         const wchar_t* archiveFolder, bool browse, const wchar_t* arguments,
                         HANDLE* started);

// CreateFileA sharing everything, with no security attributes and no template.
HANDLE OpenFile(const char* name, DWORD access, DWORD disposition, DWORD flags);

// Copies `text` with its NUL to `to`; returns the position of the copied NUL, where the next
// text goes. The caller has made sure that it fits.
char* AppendText(char* to, const char* text);

// The part of `path` after its last '\' or '/', scanned as characters of `codePage` (the
// system's: the trail byte of a double-byte character may be 0x5C).
const char* AfterLastSeparator(const char* path, UINT codePage);

}  // namespace ostrel

namespace qrv {

// Only the system folder is searched for the DLLs loaded by name (never the archive's folder).
// The one definition is the window program's and the command line's,
// pack/platform/dll_search_win.cpp: the stubs compile that file with their own flags (it calls
// nothing but the system), since they include nothing outside extractor/ and container/.
void SearchDllsInSystemOnly();

}  // namespace qrv
