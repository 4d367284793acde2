// The files' bytes on their way to the encoder: a file of x86 or x86-64 code (PE32 or PE32+ of
// those machines, ELF of them) goes through the forward x86 branch filter, as one range of the
// stream with the program files next to it (the build puts files of one extension side by
// side). The ranges' table goes into the archive behind the data, so the extractor undoes the
// filter on them alone.
//
//   X86Stage stage(encoder, sizes);       // the sizes of the files with bytes, in stream order
//   stage.Write(data, n) ...;             // each call within one file, a file's from its start
//   stage.Finish();                       // the last range ended; then encoder->Finish()
//   stage.Table()                         // the table (empty: no range)
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "container/x86_filter.h"
#include "pack/lzma2_encoder.h"

namespace qrv {

// Whether a file that starts with head[0, n) is x86 or x86-64 code: a PE image (MZ, then "PE\0\0"
// where the MZ header points) for machine 0x14C or 0x8664, or an ELF file of machine 3 or 62.
bool IsX86Program(const uint8_t* head, size_t n);

class X86Stage {
 public:
  X86Stage(Lzma2Encoder* encoder, std::vector<uint64_t> fileSizes);
  bool Write(const uint8_t* data, uint32_t n);
  bool Finish();
  const std::vector<uint8_t>& Table() const { return table_; }

 private:
  bool EndRange();

  Lzma2Encoder* encoder_;
  std::vector<uint64_t> sizes_;
  size_t file_ = 0;          // the file the next byte belongs to
  uint64_t fileLeft_ = 0;    // its bytes still to come (0: the next Write starts a file)
  uint64_t position_ = 0;    // in the stream
  bool inRange_ = false;
  uint64_t rangeStart_ = 0;
  X86Stream stream_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> table_;
};

}  // namespace qrv
