// Stored stretches with their long repeats as LZMA chunks of matches alone. The repeats are
// found by content-defined anchors: a rolling hash over the bytes marks about one position in
// 256 by what precedes it, so that the same bytes get the same anchors wherever they lie; the
// 32 bytes at each anchor are looked up among the anchors before, and a hit is grown both ways.
// The chunks are written by a range encoder of LZMA's, after its public description: a fresh
// state and fresh probabilities at each chunk, one match at the new distance and then matches
// at the last distance (rep0), up to 273 bytes each.
#include "pack/lzma2_encoder_repeats.h"

#include <string.h>

#include "container/format2_writer.h"
#include "pack/lzma2_encoder_range.h"

namespace qrv {

namespace {

// ---- the parts of LZMA's model that matches use (pb 0: one pos state)

constexpr uint16_t kEven = 1024;
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kMaxMatch = 273;
constexpr unsigned kStates = 12;
constexpr unsigned kFirstMatchState = 7;  // states 7..11 follow a match

struct LengthModel {
  uint16_t choice = kEven, choice2 = kEven;
  uint16_t low[8], mid[8], high[256];
  LengthModel() {
    for (uint16_t& p : low) p = kEven;
    for (uint16_t& p : mid) p = kEven;
    for (uint16_t& p : high) p = kEven;
  }
  void Put(RangeEncoder& rc, uint32_t len) {
    len -= kMinMatch;
    rc.Bit(&choice, len >= 8);
    if (len < 8) return rc.Tree(low, 3, len);
    rc.Bit(&choice2, len >= 16);
    if (len < 16) return rc.Tree(mid, 3, len - 8);
    rc.Tree(high, 8, len - 16);
  }
};

class MatchWriter {
 public:
  explicit MatchWriter(RangeEncoder& rc) : rc_(rc) {
    Fill(isMatch_, kStates);
    Fill(isRep_, kStates);
    Fill(isRep0_, kStates);
    Fill(isRep0Long_, kStates);
    Fill(&slots_[0][0], sizeof slots_ / sizeof(uint16_t));
    Fill(special_, sizeof special_ / sizeof(uint16_t));
    Fill(align_, sizeof align_ / sizeof(uint16_t));
  }

  // A match at distance - 1 = dist (a new distance).
  void Match(uint32_t dist, uint32_t len) {
    rc_.Bit(&isMatch_[state_], 1);
    rc_.Bit(&isRep_[state_], 0);
    state_ = state_ < kFirstMatchState ? 7 : 10;
    matchLen_.Put(rc_, len);
    const uint32_t slot = SlotOf(dist);
    rc_.Tree(slots_[len - kMinMatch < 3 ? len - kMinMatch : 3], 6, slot);
    if (slot < 4) return;
    const unsigned footer = (slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << footer;
    const uint32_t reduced = dist - base;
    if (slot < 14) return rc_.ReverseTree(special_ + base - slot - 1, footer, reduced);
    rc_.Direct(reduced >> 4, footer - 4);
    rc_.ReverseTree(align_, 4, reduced & 15);
  }

  // A match at the last distance, of at least two bytes.
  void Rep0(uint32_t len) {
    rc_.Bit(&isMatch_[state_], 1);
    rc_.Bit(&isRep_[state_], 1);
    rc_.Bit(&isRep0_[state_], 0);
    rc_.Bit(&isRep0Long_[state_], 1);
    state_ = state_ < kFirstMatchState ? 8 : 11;
    repLen_.Put(rc_, len);
  }

 private:
  static void Fill(uint16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = kEven;
  }
  static uint32_t SlotOf(uint32_t dist) {
    if (dist < 4) return dist;
    unsigned top = 31;
    while (!(dist >> top)) --top;
    return 2 * top + ((dist >> (top - 1)) & 1);
  }

  RangeEncoder& rc_;
  unsigned state_ = 0;
  uint16_t isMatch_[kStates], isRep_[kStates], isRep0_[kStates], isRep0Long_[kStates];
  uint16_t slots_[4][64];
  uint16_t special_[128 - 14 + 1];
  uint16_t align_[16];
  LengthModel matchLen_, repLen_;
};

// ---- finding the repeats

constexpr size_t kKeyBytes = 32;     // compared at an anchor
constexpr size_t kMinRepeat = 128;   // shorter repeats stay in the stored chunks
constexpr uint32_t kChunkMost = 1u << 21;

constexpr uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
struct GearTable {
  uint64_t v[256];
  constexpr GearTable() : v() {
    for (unsigned i = 0; i < 256; ++i) v[i] = SplitMix(i);
  }
};
constexpr GearTable kGear;

uint64_t KeyHash(const uint8_t* p) {
  uint64_t h = 0;
  for (size_t i = 0; i < kKeyBytes; i += 8) {
    uint64_t word;
    memcpy(&word, p + i, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return h;
}

// Stored chunks of data[0, n), the first with a dictionary reset where `reset`.
void AppendStored(const uint8_t* data, size_t n, bool reset, std::vector<uint8_t>* out) {
  if (n == 0) return;
  const size_t at = out->size();
  out->resize(at + StoredChunksLength(n));
  PutStoredChunks(data, n, out->data() + at);
  if (reset) (*out)[at] = 0x01;
  out->pop_back();  // the end marker
}

}  // namespace

void PutRepeatChunk(uint32_t distance, uint32_t length, std::vector<uint8_t>* out) {
  const size_t head = out->size();
  out->resize(head + 6);
  RangeEncoder rc(out);
  MatchWriter w(rc);
  for (uint32_t left = length, i = 0; left > 0; ++i) {
    uint32_t take = left < kMaxMatch ? left : kMaxMatch;
    if (left - take == 1) --take;  // no match of one byte after it
    if (i == 0) {
      w.Match(distance - 1, take);
    } else {
      w.Rep0(take);
    }
    left -= take;
  }
  rc.Flush();
  const uint32_t unpacked = length - 1, packed = uint32_t(out->size() - head - 6 - 1);
  uint8_t* h = out->data() + head;
  h[0] = uint8_t(0xC0 | unpacked >> 16);  // state reset and properties
  h[1] = uint8_t(unpacked >> 8);
  h[2] = uint8_t(unpacked);
  h[3] = uint8_t(packed >> 8);
  h[4] = uint8_t(packed);
  h[5] = 0;  // lc 0, lp 0, pb 0
}

void PutStoredWithRepeats(const uint8_t* data, size_t n, size_t before, bool first,
                          std::vector<uint8_t>* out) {
  const uint8_t* w = data - before;
  const size_t total = before + n;
  unsigned bits = 10;
  while ((size_t(1) << bits) < total / 128 && bits < 24) ++bits;
  std::vector<uint32_t> anchors(size_t(1) << bits, UINT32_MAX);
  size_t done = before;  // the stream holds the bytes before this index of w
  uint64_t h = 0;
  for (size_t i = 0; i + kKeyBytes <= total; ++i) {
    h = (h << 1) + kGear.v[w[i]];
    if (h >> 56) continue;  // no anchor here
    uint32_t& slot = anchors[KeyHash(w + i) >> (64 - bits)];
    if (i >= done && slot != UINT32_MAX && memcmp(w + slot, w + i, kKeyBytes) == 0) {
      size_t at = i, src = slot;
      while (at > done && src > 0 && w[at - 1] == w[src - 1]) --at, --src;
      size_t end = i + kKeyBytes;
      while (end < total && w[end] == w[end - (at - src)]) ++end;
      if (end - at >= kMinRepeat) {
        AppendStored(w + done, at - done, first && done == 0, out);
        for (size_t from = at, len; from < end; from += len) {
          len = end - from < kChunkMost ? end - from : kChunkMost;
          if (end - from - len == 1) --len;  // every chunk at least one match of two bytes
          PutRepeatChunk(uint32_t(at - src), uint32_t(len), out);
        }
        done = end;
      }
    }
    slot = uint32_t(i);
  }
  AppendStored(w + done, total - done, first && done == 0, out);
}

}  // namespace qrv
