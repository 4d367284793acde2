// The one build, whatever the layout: check the header's texts, open and list the source
// folder, then write head, data and tail through the layout's writer. The archive goes to a
// temporary file that replaces the output path only when every write and the close
// succeeded, so a failed build leaves the old output file as it was and no partial archive
// behind.
#include "pack/build.h"

#include <memory>
#include <new>

#include "pack/layout_writer.h"
#include "container/utf.h"

namespace qrv {

namespace {

// The source folder opened: a folder that cannot be opened stops the build, since packing
// whatever folder happens to be current would be wrong.
BuildOutcome OpenSourceFolder(const std::string& folder, BuildPlatform& platform) {
  if (folder.empty()) return OutcomeOf(BuildMessage::kCannotEnterFolder, folder);
  if (Status s = platform.OpenFolder(folder); !s) {
    return OutcomeOf(BuildMessage::kCannotEnterFolder, folder, s);
  }
  return OutcomeOf(BuildMessage::kCompleted);
}

BuildOutcome CreateArchive(const std::string& archive, BuildPlatform& platform,
                           std::unique_ptr<OutputFile>* out) {
  if (archive.empty()) return OutcomeOf(BuildMessage::kCannotOpenOutput, archive);
  if (Status s = platform.CreateOutput(archive, out); !s) {
    return OutcomeOf(BuildMessage::kCannotOpenOutput, archive, s);
  }
  return OutcomeOf(BuildMessage::kCompleted);
}

BuildOutcome BuildUnguarded(const BuildJob& job, LayoutWriter& writer) {
  if (BuildOutcome o = writer.CheckTexts(job.settings); !o.ok()) return o;
  if (BuildOutcome o = OpenSourceFolder(job.settings.folder, job.platform); !o.ok()) return o;
  uint32_t files = 0;
  uint64_t bytes = 0;
  if (BuildOutcome o = writer.List(job, &files, &bytes); !o.ok()) return o;
  if (job.observer) job.observer->Listed(files, bytes);

  std::unique_ptr<OutputFile> out;
  if (BuildOutcome o = CreateArchive(job.settings.archive, job.platform, &out); !o.ok()) return o;
  if (BuildOutcome o = writer.WriteHead(job, *out); !o.ok()) return o;
  if (BuildOutcome o = writer.WriteData(job, *out); !o.ok()) return o;
  Status s = writer.WriteTail(*out);
  if (s) s = out->Commit();
  if (!s) return OutcomeOf(BuildMessage::kWriteFailed, job.settings.archive, s);
  return OutcomeOf(BuildMessage::kCompleted);
}

}  // namespace

BuildOutcome CheckHeaderTexts(const Settings& settings, uint32_t appNameMost, uint32_t cmdMost,
                              bool utf8) {
  const struct {
    const std::string& text;
    HeaderText which;
    uint32_t most;
  } texts[] = {{settings.appName, HeaderText::kAppName, appNameMost},
               {settings.cmd, HeaderText::kCommand, cmdMost}};
  for (const auto& t : texts) {
    const bool valid = !utf8 || IsStrictUtf8(reinterpret_cast<const uint8_t*>(t.text.data()),
                                             uint32_t(t.text.size()));
    if (!valid || t.text.size() > t.most) {
      BuildOutcome o = OutcomeOf(valid ? BuildMessage::kHeaderTextTooLong
                                       : BuildMessage::kHeaderTextNotUtf8);
      o.text = t.which;
      o.limit = t.most;
      return o;
    }
  }
  return OutcomeOf(BuildMessage::kCompleted);
}

BuildOutcome BuildArchive(const Settings& settings, const ExtractorImage& image,
                          BuildPlatform& platform, LayoutWriter& writer,
                          ProgressObserver* observer) {
  try {
    return BuildUnguarded(BuildJob{settings, image, platform, observer}, writer);
  } catch (const std::bad_alloc&) {
    return OutcomeOf(BuildMessage::kOutOfMemory);
  }
}

}  // namespace qrv
