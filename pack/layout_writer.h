// What a layout supplies to the one build (BuildArchive, build.h): its header rules, its
// listing of the source folder, and the bytes of its head, data and tail. Format 1's side is
// pack/format1_writer.h, format 2's pack/format2_writer.h (a library of its own: only the
// command lines link its encoder).
//
//   std::unique_ptr<LayoutWriter> writer = MakeFormat1Writer(copiers);
//   BuildOutcome o = BuildArchive(settings, image, platform, *writer, observer);
#pragma once
#include <stdint.h>

#include "pack/build.h"

namespace qrv {

// What every step of a build is given.
struct BuildJob {
  const Settings& settings;
  const ExtractorImage& image;
  BuildPlatform& platform;
  ProgressObserver* observer;
};

// The header rules both layouts share: appName at most `appNameMost` bytes, cmd at most
// `cmdMost`, and where `utf8`, each strict UTF-8 (tested first). The outcome LayoutWriter's
// CheckTexts gives.
BuildOutcome CheckHeaderTexts(const Settings& settings, uint32_t appNameMost, uint32_t cmdMost,
                              bool utf8);

class LayoutWriter {
 public:
  virtual ~LayoutWriter() = default;
  // Whether appName and cmd can stand in this layout's header: kHeaderTextNotUtf8 or
  // kHeaderTextTooLong naming the text (BuildOutcome::text, ::limit), or completed.
  virtual BuildOutcome CheckTexts(const Settings& settings) const = 0;
  // The opened source folder listed and checked as an extractor will check the archive; *files
  // and *bytes what it packs.
  virtual BuildOutcome List(const BuildJob& job, uint32_t* files, uint64_t* bytes) = 0;
  // Into the created output: the image and what stands before the files' bytes.
  virtual BuildOutcome WriteHead(const BuildJob& job, OutputFile& out) = 0;
  // Every listed file's bytes.
  virtual BuildOutcome WriteData(const BuildJob& job, OutputFile& out) = 0;
  // What stands after them (and whatever the data decided in front of them); the build
  // commits the output after it.
  virtual Status WriteTail(OutputFile& out) = 0;
};

}  // namespace qrv
