// What a command-line program asks of the system about itself: its arguments, its text and the
// archive's code page, the user's language, its terminal. Two halves: program_posix.cpp (UTF-8,
// iconv to and from the archive's code page) and program_win.cpp (the system code page as it
// stands; only the UTF-16 command line is converted into it).
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace qrv {

// What the program asks of the system before anything else. On POSIX hosts SIGXFSZ is
// ignored: a write past the process's file-size limit (ulimit -f) then fails with EFBIG and is
// reported and cleaned up as a full disk is, instead of ending the program with no word and
// its temporary files left. Nothing on Windows.
void PrepareProcess();

// The arguments after the program's name, in the program's own text. The host takes argv as it
// is. Windows reads the command line as UTF-16 and converts each argument to the system code
// page exactly; one that does not convert is marked in `lost` and holds its text as shown
// (<U+XXXX> for what the code page cannot hold).
std::vector<std::string> ProgramArguments(int argc, char** argv, std::vector<bool>* lost);

// The same arguments as UTF-8, for what format 2 takes as such: the host's argv as it is;
// Windows converts the UTF-16 command line (a lone surrogate, which UTF-8 cannot hold, as
// <U+XXXX>, which names no file).
std::vector<std::string> ProgramArgumentsUtf8(int argc, char** argv);

// 932 on the host; the system code page (GetACP) on Windows.
uint32_t DefaultCodePage();
// False on Windows: there the archive's code page is always the system's.
bool CodePageSelectable();

// The program's own text (valid text of it, as every name of an opened archive is) as UTF-8:
// the host's text already is; Windows converts from the system code page.
std::string Utf8Of(const std::string& text);

// UTF-8 (a format-2 name or text) for the program's messages and listings: the host's text as
// it is; on Windows in the system code page, which the console shows, every character that
// code page cannot hold as <U+XXXX>.
std::string ShownUtf8(const std::string& utf8);

// Whether the programs speak Japanese to the user: the host asks the locale of messages
// (LC_ALL, LC_MESSAGES, LANG: a name that begins with "ja"); Windows the user's UI language,
// and the system code page, 932, in which the programs' Japanese texts are written (elsewhere
// the ANSI calls would turn them into other characters). Everywhere else they speak English.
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

// Whether stderr is a terminal (progress is shown only then).
bool StderrIsTerminal();

// The program's standard output and error, through the C library's streams. What goes to
// stderr is preceded by everything written to stdout so far. The host writes the bytes as they
// are (console_posix.cpp). Windows (console_win.cpp) writes its text (in the system code
// page) to a console as UTF-16, to a file or pipe of a console in the console's code page,
// every character that page cannot hold as <U+XXXX>, and without any console as it is.
void WriteToStdout(const std::string& text);
void WriteToStderr(const std::string& text);
// False when what was written to stdout did not all reach it (a full disk, a closed pipe).
bool FlushStdout();

}  // namespace qrv
