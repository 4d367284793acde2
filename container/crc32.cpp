#include "container/crc32.h"

namespace qrv {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

#if defined(QRV_CRC32_SMALL) || defined(__OPTIMIZE_SIZE__)

// kNibble[i]: the register after shifting the four bits i out of it.
constexpr uint32_t kNibble[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
    0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
    0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

uint32_t Update(uint32_t r, const uint8_t* p, size_t n) {
  while (n--) {
    r ^= *p++;
    r = (r >> 4) ^ kNibble[r & 15];
    r = (r >> 4) ^ kNibble[r & 15];
  }
  return r;
}

#else

// t[0] is the byte table; t[k][i] is t[0][i] carried through k more zero bytes, so that eight
// bytes are folded in at once (slicing by eight).
struct Tables {
  uint32_t t[8][256];
};

constexpr Tables MakeTables() {
  Tables s{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int b = 0; b < 8; ++b) r = (r >> 1) ^ (kPolynomial & (0u - (r & 1)));
    s.t[0][i] = r;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 255];
  return s;
}

constexpr Tables kTables = MakeTables();

uint32_t Update(uint32_t r, const uint8_t* p, size_t n) {
  const uint32_t (*t)[256] = kTables.t;
  for (; n >= 8; n -= 8, p += 8) {
    // Little-endian words assembled by hand: no alignment or byte-order assumption.
    uint32_t a = r ^ (p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    uint32_t b = p[4] | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
    r = t[7][a & 255] ^ t[6][(a >> 8) & 255] ^ t[5][(a >> 16) & 255] ^ t[4][a >> 24] ^
        t[3][b & 255] ^ t[2][(b >> 8) & 255] ^ t[1][(b >> 16) & 255] ^ t[0][b >> 24];
  }
  while (n--) r = (r >> 8) ^ t[0][(r ^ *p++) & 255];
  return r;
}

#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t n) {
  return ~Update(~crc, static_cast<const uint8_t*>(data), n);
}

}  // namespace qrv
