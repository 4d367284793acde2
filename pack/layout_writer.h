// What a layout supplies to the one build (BuildArchive, build.h): its header rules, its
// listing of the source folder, and the bytes of its head, data and tail. Format 1's side is
// pack/format1_writer.h, format 2's pack/format2_writer.h (a library of its own: only the
// command lines link its encoder).
//
//   std::unique_ptr<LayoutWriter> writer = MakeFormat1Writer(copiers);
//   BuildOutcome o = BuildArchive(settings, image, platform, *writer, observer);
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "pack/build.h"

namespace qrv {

// What every step of a build is given.
struct BuildJob {
  const Settings& settings;
  const ExtractorImage& image;
  BuildPlatform& platform;
  ProgressObserver* observer;
};

// Two files whose names Windows takes for one, as the container's check found them (its
// twinEntry and failedEntry): kDuplicateName naming both, the earlier in the directory first.
inline BuildOutcome TwinNamesOutcome(const std::string& earlier, const std::string& later) {
  BuildOutcome o = OutcomeOf(BuildMessage::kDuplicateName, earlier);
  o.otherFile = later;
  return o;
}

// What a layout's header holds of appName and cmd: at most so many bytes each, and where
// `utf8`, strict UTF-8.
struct HeaderRules {
  uint32_t appNameMost;
  uint32_t cmdMost;
  bool utf8;
};

// Where a listed file's bytes go.
class ListedSink {
 public:
  virtual ~ListedSink() = default;
  // Takes the next n bytes (n may be 0): false when they cannot be written, with *status the
  // write's own where the sink has one.
  virtual bool Put(const uint8_t* data, uint32_t n, Status* status) = 0;
  // Where given, the platform may copy the file inside the kernel into this output (at *kernelAt
  // where given, which moves on; else at its write position), a sink that takes no CRC.
  OutputFile* kernelOut = nullptr;
  uint64_t* kernelAt = nullptr;
};

// The pieces a file is read in: `piece` bytes at a time, into `bytes` (kept between files, made
// the first time it is needed).
struct ReadBuffer {
  uint32_t piece;
  std::vector<uint8_t> bytes;
};

// The one way the build reads a listed file: exactly the size it was listed with into `sink`,
// inside the kernel where the sink allows it, else (and from wherever the kernel stopped) in
// pieces. The last question asks for one byte more than listed: a file that gives it, or fewer
// bytes than listed, has changed (kFileChanged), and that byte never reaches the sink. The
// bytes read are added to `tally` (told to the observer where `reports`); with `crc` given, the
// CRC-32 of the pieces into it. *status is the failed open's, read's or write's own.
BuildMessage ReadListed(BuildPlatform& platform, const std::string& diskName, uint64_t size,
                        ListedSink& sink, ReadBuffer& buffer, ProgressTally& tally, bool reports,
                        uint32_t* crc, Status* status);

class LayoutWriter {
 public:
  explicit LayoutWriter(const HeaderRules& headerRules) : rules(headerRules) {}
  virtual ~LayoutWriter() = default;
  // What the build checks appName and cmd against before anything else.
  const HeaderRules rules;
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
