// The files' bytes on their way to the encoder: the code of x86 and x86-64 program files (PE32
// or PE32+ of those machines, ELF of them) goes through the forward x86 branch filter, each
// code section or segment a range of its own that the filter starts at position 0. The ranges'
// table goes into the archive behind the data, so the extractor undoes the filter on them alone.
//
//   X86Stage stage(encoder, sizes);       // the sizes of the files with bytes, in stream order
//   stage.Write(data, n) ...;             // each call within one file, a file's from its start
//   stage.Table()                         // the table once every file is through (empty: none)
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "container/x86_filter.h"
#include "pack/lzma2_encoder.h"

namespace qrv {

// The code in a file of `fileSize` bytes that starts with head[0, n), as (offset, length)
// ranges in order and apart: the sections of a PE image (MZ, then "PE\0\0" where the MZ header
// points) for machine 0x14C or 0x8664 that hold code or are executable, or the executable
// loadable segments of a little-endian ELF file of machine 3 or 62; the whole file where such
// a file's tables lie beyond the head. None for any other file.
std::vector<std::pair<uint64_t, uint64_t>> X86CodeRanges(const uint8_t* head, size_t n,
                                                         uint64_t fileSize);

class X86Stage {
 public:
  X86Stage(Lzma2Encoder* encoder, std::vector<uint64_t> fileSizes);
  bool Write(const uint8_t* data, uint32_t n);
  const std::vector<uint8_t>& Table() const { return table_; }

 private:
  void StartFile(const uint8_t* head, uint32_t n);

  Lzma2Encoder* encoder_;
  std::vector<uint64_t> sizes_;
  size_t file_ = 0;          // the file the next byte belongs to
  uint64_t fileLeft_ = 0;    // its bytes still to come (0: the next Write starts a file)
  uint64_t position_ = 0;    // in the stream
  std::vector<uint8_t> fileTable_;  // the file's ranges, from its start
  X86Ranges ranges_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> table_;      // every file's, in the stream
};

}  // namespace qrv
