// UTF-8 read strictly, UTF-16 units and the case folding Windows applies when it compares
// names. No C or C++ library calls, no allocation: the format-2 extractor compiles it in.
//
//   uint32_t i = 0, c;
//   while (i < n) { if ((c = NextCodePoint(s, n, &i)) == kBadCodePoint) return false; ... }
#pragma once
#include <stdint.h>

namespace qrv {

constexpr uint32_t kBadCodePoint = 0xFFFFFFFFu;

// The code point at s[*i] (n bytes in all), *i moved past it. kBadCodePoint for anything that
// is not the shortest form of one scalar value: a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate, a value above U+10FFFF, and NUL.
uint32_t NextCodePoint(const uint8_t* s, uint32_t n, uint32_t* i);

// Whether all n bytes are strict UTF-8 without NUL.
bool IsStrictUtf8(const uint8_t* s, uint32_t n);

// The UTF-16 units of a code point: 1 or 2, the units in u[0] (and u[1]).
uint32_t Utf16Units(uint32_t codePoint, uint16_t u[2]);

// One row of the folding table: units first, first + step, ... (count of them; step 2 when bit
// 15 of countAndStep is set) map to unit + delta (modulo 2^16).
struct FoldRun {
  uint16_t first;
  uint16_t countAndStep;
  uint16_t delta;
};
extern const FoldRun kFoldRuns[];
extern const uint32_t kFoldRunCount;

// The unit Windows compares names by: the simple upper-case mapping of the unit, or the unit
// itself (surrogates and characters without one).
uint16_t FoldUnit(uint16_t unit);

}  // namespace qrv
