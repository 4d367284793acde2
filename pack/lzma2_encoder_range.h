// LZMA's range encoder, after its public description: bits at adaptive odds (11-bit
// probabilities moved by 1/32), bits at even odds, trees of bits; Flush ends the chunk's code.
#pragma once
#include <stdint.h>

#include <vector>

namespace qrv {

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>* out) : out_(out) {}

  void Bit(uint16_t* p, unsigned bit) {
    const uint32_t bound = (range_ >> 11) * *p;
    if (bit == 0) {
      range_ = bound;
      *p = uint16_t(*p + ((2048 - *p) >> 5));
    } else {
      low_ += bound;
      range_ -= bound;
      *p = uint16_t(*p - (*p >> 5));
    }
    Normalize();
  }

  // The `bits` low bits of value, highest first, at even odds.
  void Direct(uint32_t value, unsigned bits) {
    while (bits-- > 0) {
      range_ >>= 1;
      if ((value >> bits) & 1) low_ += range_;
      Normalize();
    }
  }

  // The `bits` low bits of symbol through a tree of probabilities, highest first.
  void Tree(uint16_t* probs, unsigned bits, uint32_t symbol) {
    uint32_t m = 1;
    while (bits-- > 0) {
      const unsigned bit = (symbol >> bits) & 1;
      Bit(&probs[m], bit);
      m = m << 1 | bit;
    }
  }

  // The same, lowest bit first.
  void ReverseTree(uint16_t* probs, unsigned bits, uint32_t symbol) {
    uint32_t m = 1;
    while (bits-- > 0) {
      const unsigned bit = symbol & 1;
      symbol >>= 1;
      Bit(&probs[m], bit);
      m = m << 1 | bit;
    }
  }

  void Flush() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

 private:
  void Normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }

  void ShiftLow() {
    if (uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = uint8_t(low_ >> 32);
      uint8_t c = cache_;
      do {
        out_->push_back(uint8_t(c + carry));
        c = 0xFF;
      } while (--pending_ != 0);
      cache_ = uint8_t(low_ >> 24);
    }
    ++pending_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  std::vector<uint8_t>* out_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;
};

}  // namespace qrv
