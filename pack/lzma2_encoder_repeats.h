// A stretch of the stream that LZMA would not compress (packages, pictures, gzip files), put
// into the stream at nearly the speed of copying it: its bytes in LZMA2's uncompressed chunks,
// but every long repeat of bytes before it (a file that is in the tree twice, an icon in two
// themes) as an LZMA chunk of matches alone, a few bytes whatever the repeat's length.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace qrv {

// The chunks of data[0, n) appended to *out, without the end marker. The `before` bytes in
// front of data are already in the decoder's window (matches reach back into them); `first`:
// the stream's first chunk, which resets the dictionary.
void PutStoredWithRepeats(const uint8_t* data, size_t n, size_t before, bool first,
                          std::vector<uint8_t>* out);

// One LZMA chunk (state reset and properties lc 0, lp 0, pb 0) that repeats the `length` bytes
// `distance` bytes behind (length at least 2, distance at least 1) with matches alone, appended
// to *out; at most 2 MiB per chunk, as LZMA2 has it.
void PutRepeatChunk(uint32_t distance, uint32_t length, std::vector<uint8_t>* out);

}  // namespace qrv
