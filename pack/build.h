// The archive build: four settings in, one self-extracting archive out, one outcome back,
// written by the layout writer of its format (layout_writer.h).
//
//   BuildOutcome o = BuildArchive(settings, image, platform, *MakeFormat1Writer());
//   std::vector<std::string> lines = OutcomeLines(o, OutcomeView::kLine);  // message, file, reason
//
// The core is portable; the file system is reached through BuildPlatform (platform/platform.h,
// platform_posix.cpp, platform_win.cpp). It shows nothing itself: the window program puts the
// outcome in a message box, the command line prints it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "pack/platform/platform.h"
#include "pack/progress.h"
#include "base/settings.h"
#include "container/bytes.h"

namespace qrv {

enum class BuildMessage {
  kCompleted,          // "完了しました"
  kNoFiles,            // "対象となるファイルが、存在しません"
  kCannotOpenOutput,   // "出力ファイルがオープンできません"
  kCannotEnterFolder,  // the source folder cannot be opened
  kCannotReadFile,     // a listed file cannot be opened for reading (file names it)
  kFileChanged,        // a listed file yields fewer or more bytes than listed (file names it)
  kFileTooLarge,       // a file of 2^31 bytes or more (file names it)
  kArchiveTooLarge,    // the archive would reach 2^31 bytes (file names the file that tips it)
  kNameNotEncodable,   // a name the archive's code page cannot hold (file names it)
  kUnsafeName,         // a name no extractor would create, e.g. CON or a:b (host only; file names it)
  kOutputNotArchive,   // the output path names a file of the source folder that is no archive
  kDuplicateName,      // two names Windows takes for one, README.txt and readme.TXT (host only;
                       // file and otherFile name them, the earlier first)
  kPathTooLong,        // format 2: a path longer than an archive holds (file names it)
  kWriteFailed,        // a write, the close or the final move failed (full disk)
  kOutOfMemory,        // format 2: memory for the encoders could not be had
  kFileContentChanged, // format 2: a file reads other bytes the second time (file names it)
  kNameNotUtf8,        // format 2: a name that is no valid UTF-8 (file names it as shown)
  kHeaderTextNotUtf8,  // format 2: appName or cmd is no valid UTF-8 (text names which)
  kHeaderTextTooLong,  // appName or cmd longer than the header holds (text and limit say)
};

// The header's texts, as an outcome names them.
enum class HeaderText : uint8_t { kNone, kAppName, kCommand };

// The message in the program's text encoding (UTF-8 on the host, the system code page in the
// Windows programs); all texts of the build live in one table.
const char* BuildMessageText(BuildMessage message);

// The message in English (ASCII), for users who do not read Japanese (UserReadsJapanese).
const char* BuildMessageMeaning(BuildMessage message);

struct BuildOutcome {
  BuildMessage message = BuildMessage::kCompleted;
  std::string file;  // the file the message concerns, if any (as the platform spells it)
  std::string otherFile;  // a second file it concerns (kDuplicateName), listed after `file`
  std::string reason;  // the system's reason when the system refused (the failed call's Status)
  HeaderText text = HeaderText::kNone;  // the header text a kHeaderText... message concerns
  uint32_t limit = 0;  // kHeaderTextTooLong: the most bytes the header holds of it
  bool ok() const { return message == BuildMessage::kCompleted; }
};

// The outcome of `message` about `file`; a failure carries the system's reason from the
// Status of the call that failed, if any.
inline BuildOutcome OutcomeOf(BuildMessage message, const std::string& file = std::string(),
                              const Status& status = Status()) {
  BuildOutcome o;
  o.message = message;
  o.file = file;
  o.reason = status.text();
  return o;
}

// Where an outcome is shown. The window program's message box shows the three messages every
// build can have (completed, no files, the output cannot be opened) as their text alone; a
// printed line names the file of every message that has one.
enum class OutcomeView { kMessageBox, kLine };

// The outcome's lines as shown there: the message (BuildMessageText, or BuildMessageMeaning
// where `english`), then the file (and the other file) when the message names it, then the
// system's reason when there is one.
std::vector<std::string> OutcomeLines(const BuildOutcome& outcome, OutcomeView view,
                                      bool english = false);

// The program at the front of the archive.
using ExtractorImage = ByteView;

class LayoutWriter;

// Works from the source folder's path: the working directory stays as it is (the window
// program enters the folder itself, as its users expect between builds), and a relative
// archive path is taken inside the source folder. The steps: the header's texts checked, the
// folder opened, listed and checked, the output created, head, data and tail written by
// `writer`, and the output committed. The observer, if any, hears of the entries left out, of
// the listing (a hook for tests between listing and copy) and of the bytes copied. An
// allocation that fails anywhere stops the build (kOutOfMemory); the fresh file goes with its
// OutputFile.
BuildOutcome BuildArchive(const Settings& settings, const ExtractorImage& image,
                          BuildPlatform& platform, LayoutWriter& writer,
                          ProgressObserver* observer = nullptr);

}  // namespace qrv
