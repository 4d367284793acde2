// A view of bytes held elsewhere: a whole file in memory (read through ReadAtMemory), the
// extractor image an archive starts with.
#pragma once
#include <stdint.h>

namespace qrv {

struct ByteView {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

}  // namespace qrv
