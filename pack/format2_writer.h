// Format 2's side of the build (the compressed build): the source folder's tree, subfolders and
// empty folders included, into one archive of container/format2.h.
//
//   Compression c; c.level = 9; c.threads = 8;   // blocks side by side on the pool's threads
//   BuildOutcome o = BuildArchive(settings, image, platform, *MakeFormat2Writer(c), &observer);
//
// settings.appName and settings.cmd are UTF-8 here (at most kMaxAppName2Length and
// kMaxCommandLine2Length bytes of strict UTF-8: CheckTexts). Names come from the file system
// as UTF-8 and are held to the extractor's full check before anything is written.
#pragma once
#include <stdint.h>

#include <exception>
#include <memory>
#include <vector>

#include "pack/layout_writer.h"
#include "pack/lzma2_encoder.h"

namespace qrv {

struct Compression {
  uint32_t level = kDefaultLevel;  // 0..9
  unsigned threads = 1;
  // What the encoders may take at once: it decides how many blocks are encoded side by side
  // (at least one), never a byte of the archive.
  uint64_t memoryLimit = UINT64_MAX;
  // The header's wait flag: the archive's run waits for its command, returns its exit code and
  // removes what it unpacked.
  bool waitAndClean = false;
  // The latest time of last write an entry keeps (100 ns since 1601, container/file_time.h):
  // a later one is clamped to it (--mtime, SOURCE_DATE_EPOCH), so that builds of one tree at
  // different times give the same bytes. UINT64_MAX: the file system's times as they are.
  uint64_t latestTime = UINT64_MAX;
};

// AllocateFn (container/open.h) over a std::vector<uint8_t> (the context), resized to `length`;
// null when that much cannot be had.
inline uint8_t* AllocateInVector(void* vector, uint32_t length) {
  std::vector<uint8_t>& buffer = *static_cast<std::vector<uint8_t>*>(vector);
  try {
    buffer.resize(length);
  } catch (const std::exception&) {
    return nullptr;
  }
  return buffer.data();
}

std::unique_ptr<LayoutWriter> MakeFormat2Writer(const Compression& compression);

}  // namespace qrv
