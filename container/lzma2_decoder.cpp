#include "container/lzma2_decoder.h"

// Built for size (the stub), the bit decoder stays a function; on the host every bit is decoded
// inline with the range coder's state in registers.
#if defined(__OPTIMIZE_SIZE__)
#define QRV_LZMA_INLINE inline
#else
#define QRV_LZMA_INLINE inline __attribute__((always_inline))
#endif

namespace qrv {
namespace {

constexpr uint32_t kTopValue = 1u << 24;  // below it the range takes in another byte
constexpr uint32_t kProbBits = 11;
constexpr uint16_t kProbInit = 1u << (kProbBits - 1);
constexpr uint32_t kMoveBits = 5;

constexpr uint32_t kStates = 12;
constexpr uint32_t kPosStatesMax = 16;
constexpr uint32_t kMatchMinLen = 2;
constexpr uint32_t kLenStates = 4;          // distance models by length 2, 3, 4, 5+
constexpr uint32_t kEndPosModelIndex = 14;  // slots from here on end in direct bits + align bits
constexpr uint32_t kFullDistances = 128;    // distance base of slot kEndPosModelIndex
constexpr uint32_t kAlignBits = 4;

// The length coder: choice, choice2, 3-bit low and mid trees per position state, 8-bit high tree.
constexpr uint32_t kLenChoice = 0;
constexpr uint32_t kLenChoice2 = 1;
constexpr uint32_t kLenLow = 2;
constexpr uint32_t kLenMid = kLenLow + kPosStatesMax * 8;
constexpr uint32_t kLenHigh = kLenMid + kPosStatesMax * 8;
constexpr uint32_t kLenCoderProbs = kLenHigh + 256;

// Offsets of the models in Lzma2Decoder::probs.
constexpr uint32_t kIsMatch = 0;
constexpr uint32_t kIsRep = kIsMatch + kStates * kPosStatesMax;
constexpr uint32_t kIsRepG0 = kIsRep + kStates;
constexpr uint32_t kIsRepG1 = kIsRepG0 + kStates;
constexpr uint32_t kIsRepG2 = kIsRepG1 + kStates;
constexpr uint32_t kIsRep0Long = kIsRepG2 + kStates;
constexpr uint32_t kPosSlot = kIsRep0Long + kStates * kPosStatesMax;
// Reverse trees of the slots 4..13, addressed from (distance base - slot) with a node index from
// 1; the highest node is 114.
constexpr uint32_t kSpecPos = kPosSlot + kLenStates * 64;
constexpr uint32_t kAlign = kSpecPos + 1 + kFullDistances - kEndPosModelIndex;
constexpr uint32_t kMatchLen = kAlign + (1u << kAlignBits);
constexpr uint32_t kRepLen = kMatchLen + kLenCoderProbs;
constexpr uint32_t kLiteral = kRepLen + kLenCoderProbs;
static_assert(kLiteral == kLzma2FixedProbs, "the header's count of fixed models");

// The state after a literal; after a match, a long rep and a short rep.
constexpr uint8_t kNextAfterLiteral[kStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint32_t kLiteralStates = 7;  // states below this follow a literal

enum ChunkKind : uint8_t { kNoChunk = 0, kStoredChunk = 1, kLzmaChunk = 2 };

// The range decoder, kept in locals of the decode loop.
struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
};

QRV_LZMA_INLINE void Normalize(RangeDecoder& rc) {
  if (rc.range < kTopValue) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.in++;
  }
}

QRV_LZMA_INLINE uint32_t DecodeBit(RangeDecoder& rc, uint16_t* p) {
  Normalize(rc);
  uint32_t prob = *p;
  uint32_t bound = (rc.range >> kProbBits) * prob;
  if (rc.code < bound) {
    rc.range = bound;
    *p = static_cast<uint16_t>(prob + (((1u << kProbBits) - prob) >> kMoveBits));
    return 0;
  }
  rc.range -= bound;
  rc.code -= bound;
  *p = static_cast<uint16_t>(prob - (prob >> kMoveBits));
  return 1;
}

// A tree of `bits` levels, most significant bit first: the symbol with 1 << bits added.
template <int bits>
QRV_LZMA_INLINE uint32_t DecodeTree(RangeDecoder& rc, uint16_t* p) {
  uint32_t m = 1;
  for (int i = 0; i < bits; ++i) m = (m << 1) | DecodeBit(rc, p + m);
  return m;
}

// Least significant bit first.
QRV_LZMA_INLINE uint32_t DecodeReverse(RangeDecoder& rc, uint16_t* p, uint32_t bits) {
  uint32_t m = 1, symbol = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    uint32_t bit = DecodeBit(rc, p + m);
    m = (m << 1) | bit;
    symbol |= bit << i;
  }
  return symbol;
}

QRV_LZMA_INLINE uint32_t DecodeDirect(RangeDecoder& rc, uint32_t bits) {
  uint32_t result = 0;
  do {
    Normalize(rc);
    rc.range >>= 1;
    // code >= range: take range off and shift in a 1; done without a branch.
    uint32_t t = (rc.code - rc.range) >> 31;  // 1 when code < range
    rc.code -= rc.range & (t - 1);
    result = (result << 1) | (1 - t);
  } while (--bits);
  return result;
}

// Length minus kMatchMinLen: 0..271.
QRV_LZMA_INLINE uint32_t DecodeLength(RangeDecoder& rc, uint16_t* p, uint32_t posState) {
  if (!DecodeBit(rc, p + kLenChoice)) return DecodeTree<3>(rc, p + kLenLow + posState * 8) - 8;
  if (!DecodeBit(rc, p + kLenChoice2))
    return DecodeTree<3>(rc, p + kLenMid + posState * 8) - 8 + 8;
  return DecodeTree<8>(rc, p + kLenHigh) - 256 + 16;
}

void ResetState(Lzma2Decoder* d) {
  uint32_t n = kLiteral + (0x300u << (d->lc + d->lp));
  for (uint32_t i = 0; i < n; ++i) d->probs[i] = kProbInit;
  d->state = 0;
  d->rep0 = d->rep1 = d->rep2 = d->rep3 = 0;
}

// Makes at least n unread bytes (n <= kLzma2InputCapacity) stand in the input buffer, moving
// the unread ones to its front when they would not fit. kCorrupt when the input ends first.
LzmaStatus Need(Lzma2Decoder* d, uint32_t n) {
  if (d->inEnd - d->inPos >= n) return LzmaStatus::kOk;
  if (n > kLzma2InputCapacity - d->inPos) {
    uint32_t kept = d->inEnd - d->inPos;
    for (uint32_t i = 0; i < kept; ++i) d->inBuf[i] = d->inBuf[d->inPos + i];
    d->inPos = 0;
    d->inEnd = kept;
  }
  while (d->inEnd - d->inPos < n) {
    if (d->inputEnded) return LzmaStatus::kCorrupt;
    uint32_t room = kLzma2InputCapacity - d->inEnd;
    uint32_t got = 0;
    if (!d->input(d->context, d->inBuf + d->inEnd, room, &got) || got > room)
      return LzmaStatus::kReadFailed;
    if (got == 0) d->inputEnded = 1;
    d->inEnd += got;
  }
  return LzmaStatus::kOk;
}

// The pieces of one symbol below are called once each from the decode loop and are always
// inlined there, in the size build too: their state stays the loop's locals.
#define QRV_LZMA_ONCE inline __attribute__((always_inline))

// The four last distances (minus one), most recent first.
struct Reps {
  uint32_t rep0, rep1, rep2, rep3;
};

// The window index of the byte `rep0` + 1 behind index w.
QRV_LZMA_ONCE uint32_t Behind(uint32_t w, uint32_t rep0, uint32_t wsize) {
  uint32_t src = w - rep0 - 1;
  if (w <= rep0) src += wsize;
  return src;
}

// A literal's byte. After a match (state from kLiteralStates on) it is coded against the byte
// at rep0 while the bits agree.
QRV_LZMA_ONCE uint32_t DecodeLiteral(RangeDecoder& rc, uint16_t* lit, uint32_t state,
                                     uint32_t matchByte) {
  uint32_t symbol;
  if (state < kLiteralStates) {
    symbol = DecodeTree<8>(rc, lit);
  } else {
    symbol = 1;
    do {
      uint32_t matchBit = (matchByte >> 7) & 1;
      matchByte <<= 1;
      uint32_t bit = DecodeBit(rc, lit + 0x100 + (matchBit << 8) + symbol);
      symbol = (symbol << 1) | bit;
      if (bit != matchBit) break;
    } while (symbol < 0x100);
    while (symbol < 0x100) symbol = (symbol << 1) | DecodeBit(rc, lit + symbol);
  }
  return symbol & 0xFF;
}

// A match at one of the four last distances, moved to the front: its length (a short rep is
// one byte at rep0).
QRV_LZMA_ONCE uint32_t DecodeRep(RangeDecoder& rc, uint16_t* probs, uint32_t posState,
                                 uint32_t& state, Reps& r) {
  if (!DecodeBit(rc, probs + kIsRepG0 + state)) {
    if (!DecodeBit(rc, probs + kIsRep0Long + state * kPosStatesMax + posState)) {
      state = state < kLiteralStates ? 9 : 11;
      return 1;
    }
  } else {
    uint32_t dist;
    if (!DecodeBit(rc, probs + kIsRepG1 + state)) {
      dist = r.rep1;
    } else {
      if (!DecodeBit(rc, probs + kIsRepG2 + state)) {
        dist = r.rep2;
      } else {
        dist = r.rep3;
        r.rep3 = r.rep2;
      }
      r.rep2 = r.rep1;
    }
    r.rep1 = r.rep0;
    r.rep0 = dist;
  }
  const uint32_t len = DecodeLength(rc, probs + kRepLen, posState) + kMatchMinLen;
  state = state < kLiteralStates ? 8 : 11;
  return len;
}

// A match at a new distance, which becomes rep0: its length.
QRV_LZMA_ONCE uint32_t DecodeMatch(RangeDecoder& rc, uint16_t* probs, uint32_t posState,
                                   uint32_t& state, Reps& r) {
  r.rep3 = r.rep2;
  r.rep2 = r.rep1;
  r.rep1 = r.rep0;
  uint32_t len = DecodeLength(rc, probs + kMatchLen, posState);
  state = state < kLiteralStates ? 7 : 10;
  uint32_t lenState = len < kLenStates ? len : kLenStates - 1;
  len += kMatchMinLen;
  uint32_t slot = DecodeTree<6>(rc, probs + kPosSlot + lenState * 64) - 64;
  if (slot < 4) {
    r.rep0 = slot;
    return len;
  }
  uint32_t direct = (slot >> 1) - 1;
  uint32_t dist = (2 | (slot & 1)) << direct;
  if (slot < kEndPosModelIndex) {
    dist += DecodeReverse(rc, probs + kSpecPos + dist - slot, direct);
  } else {
    dist += DecodeDirect(rc, direct - kAlignBits) << kAlignBits;
    dist += DecodeReverse(rc, probs + kAlign, kAlignBits);
  }
  r.rep0 = dist;  // 0xFFFFFFFF, the end mark of LZMA, has no place in LZMA2: over the window
  return len;
}

// Copies n (at least 1) bytes from rep0 + 1 behind index w in the window: the index after them.
QRV_LZMA_ONCE uint32_t CopyMatch(uint8_t* win, uint32_t wsize, uint32_t w, uint32_t rep0,
                                 uint32_t n) {
  uint32_t src = Behind(w, rep0, wsize);
  if (src + n <= wsize) {
#if !defined(__OPTIMIZE_SIZE__)
    // Eight bytes a step while the source stays eight bytes behind; never past the match,
    // whose following bytes are still the dictionary's oldest.
    if (rep0 >= 7) {
      for (; n >= 8; n -= 8, w += 8, src += 8) __builtin_memcpy(win + w, win + src, 8);
      if (n == 0) return w;
    }
#endif
    // Byte by byte: the source may overlap what is being written (distance below the length).
    do win[w++] = win[src++]; while (--n);
  } else {
    do {
      win[w++] = win[src];
      if (++src == wsize) src = 0;
    } while (--n);
  }
  return w;
}

// Decodes up to `limit` bytes of the current LZMA chunk at windowPos (limit <= chunkLeft and
// <= windowSize - windowPos). *produced is at least 1 on kOk.
LzmaStatus DecodeLzmaPiece(Lzma2Decoder* d, uint32_t limit, uint32_t* produced) {
  uint8_t* const win = d->window;
  const uint32_t wsize = d->windowSize;
  const uint32_t start = d->windowPos;
  const uint32_t end = start + limit;
  const uint32_t full = d->dictFull;
  const uint32_t chunkLeft = d->chunkLeft;
  // position of the byte at window index w: posBase + w (modulo 2^32, whose low bits matter).
  const uint32_t posBase = d->position - start;
  const uint32_t lc = d->lc;
  const uint32_t lpMask = (1u << d->lp) - 1;
  const uint32_t pbMask = (1u << d->pb) - 1;
  uint16_t* const probs = d->probs;
  const uint8_t* const inLimit = d->inBuf + d->chunkEnd;

  RangeDecoder rc = {d->range, d->code, d->inBuf + d->inPos};
  uint32_t state = d->state;
  Reps reps = {d->rep0, d->rep1, d->rep2, d->rep3};
  uint32_t w = start;
  uint32_t len = d->matchLeft;
  uint32_t prev = full ? win[(start ? start : wsize) - 1] : 0;
  LzmaStatus result = LzmaStatus::kOk;

  if (len) goto copy;  // the rest of a match that met the window's end

  while (w < end) {
    if (rc.in > inLimit) {  // ran past the chunk's payload
      result = LzmaStatus::kCorrupt;
      break;
    }
    {
      const uint32_t posState = (posBase + w) & pbMask;
      if (!DecodeBit(rc, probs + kIsMatch + state * kPosStatesMax + posState)) {
        uint16_t* lit = probs + kLiteral +
                        0x300 * ((((posBase + w) & lpMask) << lc) + (prev >> (8 - lc)));
        prev = DecodeLiteral(rc, lit, state,
                             state < kLiteralStates ? 0 : win[Behind(w, reps.rep0, wsize)]);
        win[w++] = static_cast<uint8_t>(prev);
        state = kNextAfterLiteral[state];
        continue;
      }
      len = DecodeBit(rc, probs + kIsRep + state) ? DecodeRep(rc, probs, posState, state, reps)
                                                  : DecodeMatch(rc, probs, posState, state, reps);
      // The distance reaches inside the decoded data and the window; the match inside the chunk.
      if (reps.rep0 >= wsize || (reps.rep0 >= full && reps.rep0 - full >= w - start) ||
          len > chunkLeft - (w - start)) {
        result = LzmaStatus::kCorrupt;
        break;
      }
    }
  copy: {
    const uint32_t n = end - w < len ? end - w : len;
    len -= n;
    w = CopyMatch(win, wsize, w, reps.rep0, n);
    prev = win[w - 1];
  }
  }

  // A symbol that ran past the payload read bytes that depend on how the input came in (the
  // next chunk's header, or what the buffer held before): the piece is damage whatever it made.
  if (rc.in > inLimit) result = LzmaStatus::kCorrupt;
  d->range = rc.range;
  d->code = rc.code;
  d->inPos = static_cast<uint32_t>(rc.in - d->inBuf);
  d->state = state;
  d->rep0 = reps.rep0;
  d->rep1 = reps.rep1;
  d->rep2 = reps.rep2;
  d->rep3 = reps.rep3;
  d->matchLeft = len;
  *produced = w - start;
  if (result == LzmaStatus::kOk && w == start) result = LzmaStatus::kCorrupt;
  return result;
}

uint32_t ReadBe16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// Reads the next chunk's header (and makes its whole payload stand in the buffer); kStreamEnd
// at the end marker.
LzmaStatus StartChunk(Lzma2Decoder* d) {
  LzmaStatus s = Need(d, 1);
  if (s != LzmaStatus::kOk) return s;
  const uint32_t control = d->inBuf[d->inPos];
  if (control == 0x00) {
    d->inPos += 1;
    return LzmaStatus::kStreamEnd;
  }
  bool dictReset;
  uint32_t unpacked, packed, headerSize;
  if (control < 0x80) {
    if (control > 0x02) return LzmaStatus::kCorrupt;
    if ((s = Need(d, 3)) != LzmaStatus::kOk) return s;
    dictReset = control == 0x01;
    unpacked = ReadBe16(d->inBuf + d->inPos + 1) + 1;
    packed = unpacked;
    headerSize = 3;
  } else {
    const uint32_t reset = (control >> 5) & 3;  // 0 none, 1 state, 2 + properties, 3 + dictionary
    headerSize = reset >= 2 ? 6 : 5;
    if ((s = Need(d, headerSize)) != LzmaStatus::kOk) return s;
    const uint8_t* h = d->inBuf + d->inPos;
    unpacked = ((control & 0x1F) << 16 | ReadBe16(h + 1)) + 1;
    packed = ReadBe16(h + 3) + 1;
    dictReset = reset == 3;
    if (reset < 2 && d->needProps) return LzmaStatus::kCorrupt;
    if (packed < 5) return LzmaStatus::kCorrupt;  // the range decoder's first five bytes
    if (reset >= 2) {
      uint32_t props = h[5];
      if (props >= 9 * 5 * 5) return LzmaStatus::kCorrupt;
      uint32_t lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
      if (lc + lp > 4) return LzmaStatus::kCorrupt;
      d->lc = static_cast<uint8_t>(lc);
      d->lp = static_cast<uint8_t>(lp);
      d->pb = static_cast<uint8_t>(pb);
      d->needProps = 0;
    }
  }
  if (!dictReset && d->needDictReset) return LzmaStatus::kCorrupt;
  d->inPos += headerSize;
  if ((s = Need(d, packed)) != LzmaStatus::kOk) return s;
  if (dictReset) {
    d->dictFull = 0;
    d->position = 0;
    d->needDictReset = 0;
    if (control < 0x80) d->needProps = 1;  // the next LZMA chunk sets its properties anew
  }
  d->chunkLeft = unpacked;
  d->chunkEnd = d->inPos + packed;
  if (control < 0x80) {
    d->chunkKind = kStoredChunk;
    return LzmaStatus::kOk;
  }
  if (control >= 0xA0) ResetState(d);
  const uint8_t* p = d->inBuf + d->inPos;
  if (p[0] != 0) return LzmaStatus::kCorrupt;
  d->code = uint32_t{p[1]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 8 | p[4];
  d->range = 0xFFFFFFFFu;
  d->inPos += 5;
  d->chunkKind = kLzmaChunk;
  return LzmaStatus::kOk;
}

// The range decoder of a finished LZMA chunk has taken in exactly its payload and ends at 0.
bool LzmaChunkEndsClean(Lzma2Decoder* d) {
  uint32_t pos = d->inPos;
  if (d->range < kTopValue) {
    if (pos >= d->chunkEnd) return false;
    d->code = (d->code << 8) | d->inBuf[pos++];
  }
  d->inPos = pos;
  return pos == d->chunkEnd && d->code == 0 && d->matchLeft == 0;
}

LzmaStatus Fail(Lzma2Decoder* d, LzmaStatus s) {
  d->status = static_cast<uint8_t>(s);
  return s;
}

}  // namespace

uint32_t Lzma2DictionarySize(uint8_t prop) {
  if (prop > 40) return 0;
  if (prop == 40) return 0xFFFFFFFFu;
  return (2u | (prop & 1u)) << (prop / 2 + 11);
}

void Lzma2Init(Lzma2Decoder* d, uint8_t* window, uint32_t windowSize, Lzma2InputFn input,
               void* ctx) {
  d->window = window;
  d->windowSize = windowSize;
  d->input = input;
  d->context = ctx;
  d->windowPos = 0;
  d->dictFull = 0;
  d->position = 0;
  d->chunkLeft = 0;
  d->matchLeft = 0;
  d->chunkKind = kNoChunk;
  d->needDictReset = 1;
  d->needProps = 1;
  d->status = static_cast<uint8_t>(window && windowSize ? LzmaStatus::kOk : LzmaStatus::kCorrupt);
  d->lc = d->lp = d->pb = 0;
  d->state = 0;
  d->rep0 = d->rep1 = d->rep2 = d->rep3 = 0;
  d->range = d->code = 0;
  d->inPos = d->inEnd = d->chunkEnd = 0;
  d->inputEnded = 0;
  // The range decoder may run into bytes never filled (past a damaged chunk): they are zeros.
  for (uint32_t i = 0; i < sizeof d->inBuf; ++i) d->inBuf[i] = 0;
}

LzmaStatus Lzma2DecodeSome(Lzma2Decoder* d, const uint8_t** out, uint32_t* outSize) {
  *outSize = 0;
  *out = d->window;
  if (d->status != static_cast<uint8_t>(LzmaStatus::kOk))
    return static_cast<LzmaStatus>(d->status);
  if (d->windowPos == d->windowSize) d->windowPos = 0;
  if (d->chunkLeft == 0) {
    if (d->chunkKind == kLzmaChunk && !LzmaChunkEndsClean(d))
      return Fail(d, LzmaStatus::kCorrupt);
    d->chunkKind = kNoChunk;
    LzmaStatus s = StartChunk(d);
    if (s != LzmaStatus::kOk) return Fail(d, s);
  }
  const uint32_t start = d->windowPos;
  uint32_t limit = d->windowSize - start;
  if (limit > d->chunkLeft) limit = d->chunkLeft;
  if (limit > kLzma2MaxPiece) limit = kLzma2MaxPiece;
  uint32_t produced = limit;
  if (d->chunkKind == kStoredChunk) {
    const uint8_t* src = d->inBuf + d->inPos;
    uint8_t* dst = d->window + start;
    for (uint32_t i = 0; i < limit; ++i) dst[i] = src[i];
    d->inPos += limit;
  } else {
    LzmaStatus s = DecodeLzmaPiece(d, limit, &produced);
    if (s != LzmaStatus::kOk) return Fail(d, s);
  }
  d->chunkLeft -= produced;
  d->windowPos = start + produced;
  d->position += produced;
  d->dictFull = produced >= d->windowSize - d->dictFull ? d->windowSize : d->dictFull + produced;
  *out = d->window + start;
  *outSize = produced;
  return LzmaStatus::kOk;
}

}  // namespace qrv
