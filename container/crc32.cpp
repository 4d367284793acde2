#include "container/crc32.h"

namespace qrv {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// The register after shifting `bits` bits of value out of it.
constexpr uint32_t Shifted(uint32_t r, int bits) {
  for (int b = 0; b < bits; ++b) r = (r >> 1) ^ (kPolynomial & (0u - (r & 1)));
  return r;
}

#if defined(QRV_CRC32_SMALL)

// A byte as two nibbles: 64 bytes of table.
struct Nibbles {
  uint32_t t[16];
};

constexpr Nibbles MakeNibbles() {
  Nibbles s{};
  for (uint32_t i = 0; i < 16; ++i) s.t[i] = Shifted(i, 4);
  return s;
}

constexpr Nibbles kNibbles = MakeNibbles();

uint32_t Update(uint32_t r, const uint8_t* p, size_t n) {
  while (n--) {
    r ^= *p++;
    r = (r >> 4) ^ kNibbles.t[r & 15];
    r = (r >> 4) ^ kNibbles.t[r & 15];
  }
  return r;
}

#elif defined(QRV_CRC32_STACK_TABLE)

// No table in the image: each call makes the byte table on its stack first (1 KiB, 2,048
// steps: 0.75 microseconds natively at -Os), then goes a byte a step at the byte table's speed.
uint32_t Update(uint32_t r, const uint8_t* p, size_t n) {
  uint32_t t[256];
  for (uint32_t i = 0; i < 256; ++i) t[i] = Shifted(i, 8);
  while (n--) r = (r >> 8) ^ t[(r ^ *p++) & 255];
  return r;
}

#else

// t[0] is the byte table; t[k][i] is t[0][i] carried through k more zero bytes, so that eight
// bytes are folded in at once (slicing by eight). A build for size keeps the byte table only.
#if defined(__OPTIMIZE_SIZE__)
constexpr int kSlices = 1;
#else
constexpr int kSlices = 8;
#endif

struct Tables {
  uint32_t t[kSlices][256];
};

constexpr Tables MakeTables() {
  Tables s{};
  for (uint32_t i = 0; i < 256; ++i) s.t[0][i] = Shifted(i, 8);
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < kSlices; ++k)
      s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 255];
  return s;
}

constexpr Tables kTables = MakeTables();

uint32_t Update(uint32_t r, const uint8_t* p, size_t n) {
  const uint32_t (*t)[256] = kTables.t;
#if !defined(__OPTIMIZE_SIZE__)
  for (; n >= 8; n -= 8, p += 8) {
    // Little-endian words assembled by hand: no alignment or byte-order assumption.
    uint32_t a = r ^ (p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    uint32_t b = p[4] | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
    r = t[7][a & 255] ^ t[6][(a >> 8) & 255] ^ t[5][(a >> 16) & 255] ^ t[4][a >> 24] ^
        t[3][b & 255] ^ t[2][(b >> 8) & 255] ^ t[1][(b >> 16) & 255] ^ t[0][b >> 24];
  }
#endif
  while (n--) r = (r >> 8) ^ t[0][(r ^ *p++) & 255];
  return r;
}

#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t n) {
  return ~Update(~crc, static_cast<const uint8_t*>(data), n);
}

}  // namespace qrv
