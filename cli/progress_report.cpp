#include "cli/progress_report.h"

#include "pack/platform/platform.h"
#include "pack/platform/extract_folder.h"
#include "cli/cli_texts.h"

namespace qrv {
namespace cli {

void ProgressReport::Skipped(const std::string& diskName, ItemKind kind) {
  if (++skipped_ > kSkippedNamed) return;
  const Text what = kind == ItemKind::kFolder ? Text::kKindFolder
                    : kind == ItemKind::kLink ? Text::kKindLink
                                              : Text::kKindSpecial;
  // The listing's names are inside the source folder.
  const std::string shown = utf8_ ? ShownPathFromWorkingDirectoryUtf8(folder_, diskName)
                                 : PathFromWorkingDirectory(folder_, diskName);
  console_.Err(FormatText(Text::kSkipped, shown.c_str(), TextOf(what)));
}

void ProgressReport::Listed(uint32_t files, uint64_t bytes) {
  CountTheRest();
  total_ = bytes;
  active_ = showProgress_ && (files >= kProgressFiles || bytes >= kProgressBytes);
}

void ProgressReport::Copied(uint64_t bytesSoFar) {
  if (!active_) return;
  unsigned percent = total_ ? unsigned(bytesSoFar * 100 / total_) : 100;
  if (percent == shown_) return;
  shown_ = percent;
  console_.Err(FormatText(Text::kProgress, percent, (unsigned long long)((total_ + 1023) / 1024)));
}

void ProgressReport::Finish() {
  if (shown_ != kNothingShown) console_.Err("\n");
  CountTheRest();
}

void ProgressReport::CountTheRest() {
  if (skipped_ > kSkippedNamed && !counted_) {
    console_.Err(FormatText(Text::kSkippedMore, skipped_ - kSkippedNamed));
  }
  counted_ = true;
}

}  // namespace cli
}  // namespace qrv
