// CRC-32 against zlib's, on the check value and on random pieces fed in two parts. Built four
// times: the host's slicing by eight (unit_tests), the byte table of a build for size, the
// nibble table of QRV_CRC32_SMALL, and the byte table made at each call of QRV_CRC32_STACK_TABLE.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "container/crc32.h"

namespace qrv {
namespace {

TEST(Crc32, CheckValueAndZlibOnRandomPieces) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32Update(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, check, 0), 0u);
  std::mt19937 rng(2);
  std::vector<uint8_t> data(100000);
  for (uint8_t& c : data) c = uint8_t(rng());
  for (int round = 0; round < 300; ++round) {
    // Lengths around the eight-byte steps, and longer ones; every offset alignment.
    size_t len = round < 40 ? size_t(round) : rng() % 3000;
    size_t at = rng() % (data.size() - len);
    size_t cut = len ? rng() % len : 0;
    uint32_t ours = Crc32Update(Crc32Update(0, data.data() + at, cut), data.data() + at + cut,
                                len - cut);
    ASSERT_EQ(ours, uint32_t(crc32(0, data.data() + at, uInt(len)))) << at << " " << len;
  }
  EXPECT_EQ(Crc32Update(0, data.data(), data.size()),
            uint32_t(crc32(0, data.data(), uInt(data.size()))));
  // Two long pieces, the second of an odd length.
  EXPECT_EQ(Crc32Update(Crc32Update(0, data.data(), 5000), data.data() + 5000, 94999),
            uint32_t(crc32(0, data.data(), uInt(99999))));
}

}  // namespace
}  // namespace qrv
