// The one way the build reads a listed file: exactly the size it was listed with, no byte more
// or less, whoever takes the bytes (format 1's copy into the archive, format 2's encoder or its
// stored data).
//
//   ReadBuffer buffer{kPieceSize, {}};
//   BuildMessage m = ReadListed(platform, f.diskName, f.size, sink, buffer, tally, true,
//                               nullptr, &status);   // kCompleted, or why the file was refused
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "pack/build.h"

namespace qrv {

// Where a listed file's bytes go.
class ListedSink {
 public:
  virtual ~ListedSink() = default;
  // Takes the next n bytes (n may be 0): false when they cannot be written, with *status the
  // write's own where the sink has one.
  virtual bool Put(const uint8_t* data, uint32_t n, Status* status) = 0;
  // Copies the input from its start inside the kernel where the sink and platform can:
  // *across the bytes that went across (KernelCopy, platform.h). By default nothing does.
  virtual KernelCopy CopyInKernel(InputFile& /*in*/, uint64_t /*size*/, uint64_t* across) {
    *across = 0;
    return KernelCopy::kRefused;
  }
};

// The pieces a file is read in: `piece` bytes at a time, into `bytes` (kept between files, made
// the first time it is needed).
struct ReadBuffer {
  uint32_t piece;
  std::vector<uint8_t> bytes;
};

// Reads the named file into `sink`: inside the kernel where the sink copies there, else (and
// from wherever the kernel stopped) in pieces. The last question asks for one byte more than
// listed: a file that gives it, or fewer bytes than listed, has changed (kFileChanged), and
// that byte never reaches the sink. The bytes read are added to `tally` (told to the observer
// where `reports`); with `crc` given, the CRC-32 of the pieces into it. *status is the failed
// open's, read's or write's own.
BuildMessage ReadListed(BuildPlatform& platform, const std::string& diskName, uint64_t size,
                        ListedSink& sink, ReadBuffer& buffer, ProgressTally& tally, bool reports,
                        uint32_t* crc, Status* status);

}  // namespace qrv
