// The one build, whatever the layout: check the header's texts, open and list the source
// folder, then write head, data and tail through the layout's writer. The archive goes to a
// temporary file that replaces the output path only when every write and the close
// succeeded, so a failed build leaves the old output file as it was and no partial archive
// behind.
#include "pack/build.h"

#include <memory>
#include <new>

#include "pack/layout_writer.h"
#include "container/crc32.h"
#include "container/utf.h"

namespace qrv {

BuildMessage ReadListed(BuildPlatform& platform, const std::string& diskName, uint64_t size,
                        ListedSink& sink, ReadBuffer& buffer, ProgressTally& tally, bool reports,
                        uint32_t* crc, Status* status) {
  std::unique_ptr<InputFile> in;
  *status = platform.OpenInput(diskName, &in);
  if (!*status) return BuildMessage::kCannotReadFile;
  uint32_t across = 0;
  if (sink.kernelOut && platform.CopyToEndInKernel(*in, *sink.kernelOut, uint32_t(size),
                                                   sink.kernelAt, &across) == KernelCopy::kCopied) {
    if (across != size) return BuildMessage::kFileChanged;
    tally.Add(size, reports);
    return BuildMessage::kCompleted;
  }
  if (across > 0) tally.Add(across, reports);
  // Whole pieces, then a rest of 0 (an empty file: one read and one write of zero bytes) to
  // `piece` bytes.
  if (buffer.bytes.size() <= buffer.piece) buffer.bytes.resize(size_t(buffer.piece) + 1);
  uint8_t* const bytes = buffer.bytes.data();
  for (uint64_t left = size - across;;) {
    const bool last = left <= buffer.piece;
    const uint32_t piece = last ? uint32_t(left) : buffer.piece;
    uint32_t got = 0;
    *status = last ? in->ReadToEnd(bytes, piece, &got) : in->Read(bytes, piece, &got);
    if (!*status || got != piece) return BuildMessage::kFileChanged;
    if (crc) *crc = Crc32Update(*crc, bytes, piece);
    if (!sink.Put(bytes, piece, status)) return BuildMessage::kWriteFailed;
    tally.Add(piece, reports);
    if (last) return BuildMessage::kCompleted;
    left -= piece;
  }
}

// The steps in order; the first that fails stops the build with its outcome. A folder that
// cannot be opened stops it too: packing whatever folder happens to be current would be wrong.
BuildOutcome BuildArchive(const Settings& settings, const ExtractorImage& image,
                          BuildPlatform& platform, LayoutWriter& writer,
                          ProgressObserver* observer) try {
  const BuildJob job{settings, image, platform, observer};
  const HeaderRules& rules = writer.rules;
  const struct {
    const std::string& text;
    HeaderText which;
    uint32_t most;
  } texts[] = {{settings.appName, HeaderText::kAppName, rules.appNameMost},
               {settings.cmd, HeaderText::kCommand, rules.cmdMost}};
  for (const auto& t : texts) {
    const bool valid = !rules.utf8 || IsStrictUtf8(reinterpret_cast<const uint8_t*>(t.text.data()),
                                                   uint32_t(t.text.size()));
    if (!valid || t.text.size() > t.most) {
      BuildOutcome o = OutcomeOf(valid ? BuildMessage::kHeaderTextTooLong
                                       : BuildMessage::kHeaderTextNotUtf8);
      o.text = t.which;
      o.limit = t.most;
      return o;
    }
  }
  if (settings.folder.empty()) return OutcomeOf(BuildMessage::kCannotEnterFolder, settings.folder);
  if (Status s = platform.OpenFolder(settings.folder); !s) {
    return OutcomeOf(BuildMessage::kCannotEnterFolder, settings.folder, s);
  }
  uint32_t files = 0;
  uint64_t bytes = 0;
  if (BuildOutcome o = writer.List(job, &files, &bytes); !o.ok()) return o;
  if (observer) observer->Listed(files, bytes);

  std::unique_ptr<OutputFile> out;
  if (settings.archive.empty()) return OutcomeOf(BuildMessage::kCannotOpenOutput, settings.archive);
  if (Status s = platform.CreateOutput(settings.archive, &out); !s) {
    return OutcomeOf(BuildMessage::kCannotOpenOutput, settings.archive, s);
  }
  if (BuildOutcome o = writer.WriteHead(job, *out); !o.ok()) return o;
  if (BuildOutcome o = writer.WriteData(job, *out); !o.ok()) return o;
  Status s = writer.WriteTail(*out);
  if (s) s = out->Commit();
  if (!s) return OutcomeOf(BuildMessage::kWriteFailed, settings.archive, s);
  return OutcomeOf(BuildMessage::kCompleted);
} catch (const std::bad_alloc&) {
  // The fresh file goes with its OutputFile.
  return OutcomeOf(BuildMessage::kOutOfMemory);
}

}  // namespace qrv
