// What a build or an extraction reports on the way, on stderr: the entries the build leaves out
// (the first 20 by name, then how many more), and the progress of a large run when stderr is a
// terminal.
//
//   ProgressReport report(console, console.ErrIsTerminal() && !options.quiet);
//   BuildOutcome outcome = BuildArchive(settings, image, platform, writer, &report);
//   report.Finish();   // ends the progress line, counts the entries not named
#pragma once
#include <stdint.h>

#include <string>

#include "pack/progress.h"
#include "cli/cli.h"

namespace qrv {
namespace cli {

constexpr uint32_t kProgressFiles = 1000;
constexpr uint64_t kProgressBytes = 64ull << 20;
constexpr unsigned kSkippedNamed = 20;  // entries left out named one by one; then their count

class ProgressReport : public ProgressObserver {
 public:
  // `folder`: the build's source folder, inside which the listing's names are; `utf8`: folder
  // and names in UTF-8 (the format-2 build's).
  ProgressReport(Console& console, bool showProgress, const std::string& folder = std::string(),
                 bool utf8 = false)
      : console_(console), showProgress_(showProgress), folder_(folder), utf8_(utf8) {}
  const std::string& folder() const { return folder_; }
  void Skipped(const std::string& diskName, ItemKind kind) override;
  void Listed(uint32_t files, uint64_t bytes) override;
  void Copied(uint64_t bytesSoFar) override;
  void Finish();

 private:
  void CountTheRest();

  static constexpr unsigned kNothingShown = ~0u;
  Console& console_;
  const bool showProgress_;
  const std::string folder_;
  const bool utf8_;
  uint64_t total_ = 0;
  bool active_ = false;
  unsigned shown_ = kNothingShown;
  unsigned skipped_ = 0;
  bool counted_ = false;
};

}  // namespace cli
}  // namespace qrv
