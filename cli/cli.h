// The `quorvane` command line: argument parsing and the four commands, independent of main().
//
//   StdConsole console;                    // main.cpp's Console: stdout, stderr, a terminal or not
//   Environment env;
//   env.builtInStub = EmbeddedStub(Format::kOne);   // stub_image.h
//   env.builtInStub2 = EmbeddedStub(Format::kTwo);
//   env.version = "1.0";
//   env.english = !UserReadsJapanese();
//   std::vector<bool> lost;
//   std::vector<std::string> args = ProgramArguments(argc, argv, &lost);
//   std::vector<std::string> utf8 = ProgramArgumentsUtf8(argc, argv);
//   return RunMain(args, env, console, lost, &utf8);
//
// Exit status: 0 success, 1 the operation failed (message on stderr), 2 bad usage.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "pack/build.h"
#include "pack/lzma2_encoder.h"
#include "pack/platform/status.h"

namespace qrv {
namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

enum class Command { kNone, kHelp, kVersion, kBuild, kList, kVerify, kExtract };

struct Options {
  Command command = Command::kNone;
  // build
  std::string settingsFile;  // build SETTINGS.qrv
  bool hasSettingsFile = false;
  // A compressed build's name, folder, out, cmd and versionInfo are UTF-8 (from the command
  // line's UTF-8 view where there is one): they need not fit the code page.
  std::string name, folder, out, cmd, stub;
  bool hasName = false, hasFolder = false, hasOut = false, hasCmd = false, hasStub = false;
  std::string icon;                      // --icon: the archive's own icon file
  bool hasIcon = false;
  std::vector<std::string> versionInfo;  // --version-info KEY=VALUE, in the order given
  bool quiet = false;  // build, extract: no progress and no line on success
  bool compress = false;  // build: format 2 (--compress[=LEVEL])
  uint32_t level = kDefaultLevel;
  bool wait = false;      // build --compress: the run waits for the command and cleans up
  bool admin = false;     // build --compress: the manifest asks for an administrator
  unsigned threads = 0;   // build --compress --threads: 0, every processor it may run on
  uint64_t memory = 0;    // build --compress --memory: 0, the machine's default share
  // build --compress --mtime: the latest time of last write an entry keeps (100 ns since
  // 1601); without it SOURCE_DATE_EPOCH's, where the environment has one.
  uint64_t latestTime = UINT64_MAX;
  bool hasMtime = false;
  // list, verify, extract
  std::string archive;
  std::string directory;  // extract
  bool json = false;      // list: one JSON object
  uint32_t codePage = 0;  // 0: the platform's default
};

struct ParseResult {
  Options options;
  std::string error;  // empty when the arguments are sound
  int status = kExitUsage;  // with an error: kExitFailed for an argument the code page cannot hold
  bool ok() const { return error.empty(); }
};

// args without the program name. lost[i]: args[i] did not convert exactly to the program's code
// page (see ProgramArguments) and holds its text as shown; it is refused, naming its option,
// unless a compressed build takes it from `utf8`: the same arguments as UTF-8
// (ProgramArgumentsUtf8), where given.
ParseResult ParseArguments(const std::vector<std::string>& args,
                           const std::vector<bool>& lost = std::vector<bool>(),
                           const std::vector<std::string>* utf8 = nullptr);

// Whether a command line starts nothing: empty, or blanks and tabs only (as the extractor reads
// it). `build --wait` refuses such a command: there would be nothing to wait for.
bool IsBlankCommand(const std::string& cmd);

// A time as --mtime and SOURCE_DATE_EPOCH give it: decimal seconds since 1970-01-01 00:00 UTC
// (an "@" in front allowed, as date -d and tar take it), into *time in 100 ns units since
// 1601 (container/file_time.h; beyond the year 30828 it is clamped). False when it is not one.
bool ParseEpochTime(const std::string& text, uint64_t* time);

class Console {
 public:
  virtual ~Console() = default;
  virtual void Out(const std::string& text) = 0;
  virtual void Err(const std::string& text) = 0;
  virtual bool ErrIsTerminal() { return false; }
};

struct Environment {
  ExtractorImage builtInStub;  // size 0: none linked in
  ExtractorImage builtInStub2;  // the format-2 extractor; size 0: none linked in
  std::string version;
  // The build's messages in English instead of Japanese (see UserReadsJapanese).
  bool english = false;
  // extract: the bytes free on the volume of the folder to unpack into (its path in UTF-8 or
  // in the system code page); null for the system's answer (FreeSpaceOf). Tests give their own.
  Status (*freeSpaceOf)(const std::string& folder, bool utf8, uint64_t* bytes) = nullptr;
  // build --compress: SOURCE_DATE_EPOCH of the environment (hasSourceDateEpoch: it is set),
  // which clamps the entries' times where --mtime is not given.
  std::string sourceDateEpoch;
  bool hasSourceDateEpoch = false;
};

int Run(const Options& options, const Environment& env, Console& console);
// lost and utf8Args as for ParseArguments.
int RunMain(const std::vector<std::string>& args, const Environment& env, Console& console,
            const std::vector<bool>& lost = std::vector<bool>(),
            const std::vector<std::string>* utf8Args = nullptr);

}  // namespace cli
}  // namespace qrv
