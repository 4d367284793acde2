// The archive build: four settings in, one self-extracting archive out, one outcome back.
//
//   BuildOutcome o = BuildArchive(appName, folder, archive, cmd, image, platform);
//   ShowOrPrint(BuildMessageText(o.message), o.file);
//
// The core is portable; the file system is reached through BuildPlatform (build_posix.cpp,
// build_win.cpp). It shows nothing itself: the window program puts the outcome in a message
// box, the command line prints it.
#pragma once
#include <stdint.h>

#include <string>

namespace qrv {

enum class BuildMessage {
  kCompleted,          // "完了しました"
  kNoFiles,            // "対象となるファイルが、存在しません"
  kCannotOpenOutput,   // "出力ファイルがオープンできません"
  kCannotEnterFolder,  // the source folder cannot be made the working directory
  kCannotReadFile,     // a listed file cannot be opened for reading (file names it)
  kFileChanged,        // a listed file yields fewer or more bytes than listed (file names it)
  kFileTooLarge,       // a file of 2^31 bytes or more (file names it)
  kArchiveTooLarge,    // the archive would reach 2^31 bytes (file names the file that tips it)
  kNameNotEncodable,   // a name the archive's code page cannot hold (file names it)
  kUnsafeName,         // a name no extractor would create, e.g. CON or a:b (host only; file names it)
  kWriteFailed,        // a write, the close or the final move failed (full disk)
};

// The message in the program's text encoding (UTF-8 on the host, the system code page in the
// Windows programs); all texts of the build live in one table.
const char* BuildMessageText(BuildMessage message);

struct BuildOutcome {
  BuildMessage message = BuildMessage::kCompleted;
  std::string file;  // the file the message concerns, if any (as the platform spells it)
  bool ok() const { return message == BuildMessage::kCompleted; }
};

struct ExtractorImage {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

class BuildPlatform;  // build_platform.h

// Optional observer: progress for long builds, and a hook for tests between listing and copy.
class BuildObserver {
 public:
  virtual ~BuildObserver() = default;
  virtual void Listed(uint32_t /*files*/, uint64_t /*bytes*/) {}
  virtual void Copied(uint64_t /*bytesSoFar*/) {}
};

// appName <= 63 and cmd <= 127 bytes (the caller checks). Leaves the working directory at the
// source folder, as users of the window program expect between builds.
BuildOutcome BuildArchive(const std::string& appName, const std::string& folder,
                          const std::string& archive, const std::string& cmd,
                          const ExtractorImage& image, BuildPlatform& platform,
                          BuildObserver* observer = nullptr);

}  // namespace qrv
