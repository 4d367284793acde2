// A small buffer as one raw LZMA2 stream, in one call of liblzma's raw encoder: what the build
// compresses its directory with.
#include <lzma.h>

#include "pack/lzma2_encoder.h"

namespace qrv {

bool CompressSmallLzma2(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
  out->clear();
  if (n == 0) return false;
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9)) return false;
  // The whole input is one window: nothing reaches further back than its start.
  options.dict_size = n > LZMA_DICT_SIZE_MIN ? uint32_t(n) : LZMA_DICT_SIZE_MIN;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  // Room for one byte less than the input: a stream that does not fit does not pay.
  out->resize(n - 1);
  size_t written = 0;
  const lzma_ret r =
      lzma_raw_buffer_encode(filters, nullptr, data, n, out->data(), &written, out->size());
  out->resize(r == LZMA_OK ? written : 0);
  return r == LZMA_OK;
}

}  // namespace qrv
