// CRC-32 bit by bit with a table of 16 entries per nibble: small, and fast enough until the
// table-driven version replaces it.
#include "container/crc32.h"

namespace qrv {

namespace {

constexpr uint32_t NibbleEntry(uint32_t n) {
  uint32_t c = n;
  for (int k = 0; k < 4; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}

constexpr uint32_t kNibble[16] = {
    NibbleEntry(0),  NibbleEntry(1),  NibbleEntry(2),  NibbleEntry(3),
    NibbleEntry(4),  NibbleEntry(5),  NibbleEntry(6),  NibbleEntry(7),
    NibbleEntry(8),  NibbleEntry(9),  NibbleEntry(10), NibbleEntry(11),
    NibbleEntry(12), NibbleEntry(13), NibbleEntry(14), NibbleEntry(15)};

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    crc = kNibble[crc & 15] ^ (crc >> 4);
    crc = kNibble[crc & 15] ^ (crc >> 4);
  }
  return ~crc;
}

}  // namespace qrv
