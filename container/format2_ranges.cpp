// The table of x86 filter ranges of format 2, between the data and the trailer. Like the rest
// of the reader: no library calls, no allocation; the format-2 extractor compiles it in.
#include "container/format2.h"

namespace qrv {

ArchiveError LocateX86Ranges2(uint64_t rest, ArchiveLayout* out) {
  // Without entries (D = 0) there is no stream to filter.
  if (out->method != kMethodLzma2 || out->directoryLength == 0) return ArchiveError::kBadX86Ranges;
  if (out->packedSize > rest) return ArchiveError::kLayoutMismatch;
  // 1 to kMaxX86Ranges whole ranges (below one, the length wraps).
  const uint64_t length = rest - out->packedSize;
  if (length - kX86RangeSize > (kMaxX86Ranges - 1) * kX86RangeSize || length % kX86RangeSize) {
    return ArchiveError::kBadX86Ranges;
  }
  out->x86RangesOffset = out->dataOffset + out->packedSize;
  out->x86RangeCount = uint32_t(length) / kX86RangeSize;
  return ArchiveError::kNone;
}

ArchiveError CheckX86Ranges2(const ArchiveLayout& layout) {
  const uint64_t total = layout.unpackedSize;
  uint64_t end = 0;  // the end of the range before, at most total
  for (uint32_t i = 0; i < layout.x86RangeCount; ++i) {
    const uint8_t* range = layout.x86Ranges + kX86RangeSize * i;
    const uint64_t start = ReadLe64(range), size = ReadLe64(range + 8);
    // From the end before up to the stream's end (below it, start - end wraps), then at least
    // one byte (size - 1 wraps for 0) and no more than are left.
    if (start - end > total - end || size - 1 >= total - start) return ArchiveError::kBadX86Ranges;
    end = start + size;
  }
  return ArchiveError::kNone;
}

}  // namespace qrv
