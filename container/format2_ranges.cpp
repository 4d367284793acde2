// The table of x86 filter ranges of format 2, between the data and the trailer. Like the rest
// of the reader: no library calls, no allocation; the format-2 extractor compiles it in.
#include "container/format2.h"

namespace qrv {

ArchiveError LocateX86Ranges2(ReadAtFn readAt, void* context, uint64_t rest,
                              ArchiveLayout* out) {
  if (out->method != kMethodLzma2) return ArchiveError::kBadX86Ranges;
  if (out->packedSize > rest) return ArchiveError::kLayoutMismatch;
  const uint64_t length = rest - out->packedSize;
  if (length == 0 || length % kX86RangeSize != 0 || length > sizeof out->x86Ranges) {
    return ArchiveError::kBadX86Ranges;
  }
  out->x86RangesOffset = out->dataOffset + out->packedSize;
  if (!readAt(context, out->x86RangesOffset, out->x86Ranges, uint32_t(length))) {
    return ArchiveError::kReadFailed;
  }
  out->x86RangeCount = uint32_t(length / kX86RangeSize);
  uint64_t end = 0;  // the end of the range before
  for (uint32_t i = 0; i < out->x86RangeCount; ++i) {
    const uint8_t* range = out->x86Ranges + kX86RangeSize * i;
    const uint64_t start = ReadLe64(range), size = ReadLe64(range + 8);
    if (size == 0 || start < end || start > out->unpackedSize ||
        size > out->unpackedSize - start) {
      return ArchiveError::kBadX86Ranges;
    }
    end = start + size;
  }
  return ArchiveError::kNone;
}

}  // namespace qrv
