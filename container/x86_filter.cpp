#include "container/x86_filter.h"

#include "container/layout.h"

namespace qrv {

namespace {

bool IsTopByte(uint32_t b) { return b == 0x00 || b == 0xFF; }

// Whether one of p[0, 8) is E8 or E9: those bytes, with bit 0 set and E9 taken off, become 0.
inline bool MayHoldOpcode(const uint8_t* p) {
  uint64_t w;
  __builtin_memcpy(&w, p, 8);
  const uint64_t x = (w | 0x0101010101010101ull) ^ 0xE9E9E9E9E9E9E9E9ull;
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// The operand at an opcode converted: x from v; then, with one earlier unconverted opcode
// `distance` (1 to 3) bytes back, once more from x with its low 32 - 8 * distance bits
// inverted when the byte of x under that opcode's last operand byte is 00 or FF. (The rule
// says "while"; a third round never comes: the second gives, in those low bits, v's bits
// inverted, and that byte of v is the earlier opcode's last operand byte, neither 00 nor FF.)
uint32_t ConvertOperand(uint32_t v, uint32_t next, uint32_t distance, bool encode) {
  uint32_t x = encode ? v + next : v - next;
  if (distance == 0) return x;
  const uint32_t shift = 24 - 8 * distance;
  if (!IsTopByte((x >> shift) & 0xFF)) return x;
  v = x ^ ((1u << (shift + 8)) - 1);
  return encode ? v + next : v - next;
}

}  // namespace

void X86Init(X86State* s) {
  s->position = 0;
  s->lastSeen = 0;
  s->recent = 0;
  s->flagged = 0;
}

uint32_t X86Convert(X86State* s, uint8_t* buf, uint32_t n, bool encode) {
  if (n < 5) return 0;
  const uint32_t limit = n - 4;  // an opcode before this has its operand inside buf
  uint32_t recent = s->recent, flagged = s->flagged, lastSeen = s->lastSeen;
  const uint32_t base = s->position;
  uint32_t i = 0;
  while (i < limit) {
#if !defined(__OPTIMIZE_SIZE__)
    // Eight bytes a step up to the next eight that hold an E8 or E9 (built for size, the stub
    // goes byte by byte).
    while (limit - i >= 8 && !MayHoldOpcode(buf + i)) i += 8;
    if (i >= limit) break;
#endif
    if ((buf[i] & 0xFE) != 0xE8) {
      ++i;
      continue;
    }
    // What stands 1 to 3 bytes before this opcode; anything older is forgotten.
    const uint32_t p = base + i;
    const uint32_t gap = p - lastSeen;
    recent = gap > 3 ? 0 : (recent << gap) & 0xE;
    flagged = gap > 3 ? 0 : (flagged << gap) & 0xE;
    lastSeen = p;
    uint8_t* operand = buf + i + 1;
    const bool top = IsTopByte(operand[3]);
    // At most one opcode among them (recent is 0 or a power of two), none flagged.
    if (!top || (recent & (recent - 1)) != 0 || flagged != 0) {
      recent |= 1;
      flagged |= top;
      ++i;
      continue;
    }
    const uint32_t v = uint32_t{operand[0]} | uint32_t{operand[1]} << 8 |
                       uint32_t{operand[2]} << 16 | uint32_t{operand[3]} << 24;
    const uint32_t distance = recent == 0 ? 0 : recent == 2 ? 1 : recent == 4 ? 2 : 3;
    const uint32_t x = ConvertOperand(v, p + 5, distance, encode);
    operand[0] = uint8_t(x);
    operand[1] = uint8_t(x >> 8);
    operand[2] = uint8_t(x >> 16);
    operand[3] = uint8_t(0 - ((x >> 24) & 1));
    recent = flagged = 0;
    i += 5;
  }
  s->recent = uint8_t(recent);
  s->flagged = uint8_t(flagged);
  s->lastSeen = lastSeen;
  s->position = base + i;
  return i;
}

void X86StreamInit(X86Stream* f, bool encode) {
  X86Init(&f->state);
  f->heldCount = 0;
  f->encode = encode;
}

uint32_t X86StreamPiece(X86Stream* f, const uint8_t* in, uint32_t n, uint8_t* out) {
  const uint32_t held = f->heldCount;
  for (uint32_t i = 0; i < held; ++i) out[i] = f->held[i];
  for (uint32_t i = 0; i < n; ++i) out[held + i] = in[i];
  const uint32_t total = held + n;
  const uint32_t done = X86Convert(&f->state, out, total, f->encode);
  f->heldCount = total - done;
  for (uint32_t i = 0; i < f->heldCount; ++i) f->held[i] = out[done + i];
  return done;
}

uint32_t X86StreamFlush(X86Stream* f, uint8_t* out) {
  const uint32_t held = f->heldCount;
  for (uint32_t i = 0; i < held; ++i) out[i] = f->held[i];
  X86StreamInit(f, f->encode);
  return held;
}

namespace {

uint64_t Le64(const uint8_t* p) { return ReadLe32(p) | uint64_t{ReadLe32(p + 4)} << 32; }

// The next range's bounds, or none.
void NextRange(X86Ranges* r) {
  r->start = r->end = ~uint64_t(0);
  if (r->left == 0) return;
  r->start = Le64(r->table);
  r->end = r->start + Le64(r->table + 8);
  r->table += kX86RangeSize;
  --r->left;
}

}  // namespace

void X86RangesInit(X86Ranges* r, const uint8_t* table, uint32_t count, bool encode) {
  r->table = table;
  r->count = r->left = count;
  r->position = 0;
  NextRange(r);
  X86StreamInit(&r->stream, encode);
}

uint32_t X86RangesPiece(X86Ranges* r, const uint8_t* in, uint32_t n, uint8_t* out) {
  uint32_t made = 0;
  while (n > 0) {
    // Up to the next range's start the bytes are as they were; in a range, up to its end.
    const bool inside = r->position >= r->start;
    const uint64_t stop = inside ? r->end : r->start;
    const uint32_t take = stop - r->position < n ? uint32_t(stop - r->position) : n;
    if (inside) {
      made += X86StreamPiece(&r->stream, in, take, out + made);
    } else {
      for (uint32_t i = 0; i < take; ++i) out[made + i] = in[i];
      made += take;
    }
    in += take;
    n -= take;
    r->position += take;
    if (inside && r->position == stop) {
      made += X86StreamFlush(&r->stream, out + made);
      NextRange(r);
    }
  }
  return made;
}

}  // namespace qrv
