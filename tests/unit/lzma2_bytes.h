// Raw LZMA2 streams made by liblzma, for the tests of what reads them.
#pragma once
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace qrv {

// A raw LZMA2 stream of `in` by liblzma (preset 9, a window of the whole input).
inline std::vector<uint8_t> RawLzma2(const std::vector<uint8_t>& in) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 9);
  opt.dict_size = std::max<uint32_t>(uint32_t(in.size()), LZMA_DICT_SIZE_MIN);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(in.size() + in.size() / 8 + 64);
  size_t n = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &n, out.size()),
            LZMA_OK);
  out.resize(n);
  return out;
}

}  // namespace qrv
