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

}  // namespace

void X86Init(X86State* s) {
  s->position = 0;
  s->seen = 0;
}

uint32_t X86Convert(X86State* s, uint8_t* buf, uint32_t n, bool encode) {
  if (n < 5) return 0;
  const uint32_t limit = n - 4;  // an opcode before this has its operand inside buf
  uint32_t seen = s->seen;
  const uint32_t base = s->position;
  uint32_t i = 0;
  for (; i < limit; ++i) {
#if !defined(__OPTIMIZE_SIZE__)
    // Eight bytes a step up to the next eight that hold an E8 or E9, which leave no opcode
    // within reach behind them (built for size, the stub goes byte by byte).
    for (; limit - i >= 8 && !MayHoldOpcode(buf + i); i += 8) seen = 0;
    if (i >= limit) break;
#endif
    // Bit d + 1 now stands for an opcode at i - 1 - d; anything older is forgotten.
    seen = (seen << 1) & 0xE0E;
    uint8_t* const at = buf + i;
    if ((*at & 0xFE) != 0xE8) continue;
    const uint32_t v = ReadLe32(at + 1);
    const bool top = IsTopByte(v >> 24);
    // At most one opcode 1 to 3 bytes back and none flagged: `seen` is 0 or a single bit (a
    // flag comes with its opcode's bit, so a flagged one makes two).
    if (!top || (seen & (seen - 1)) != 0) {
      seen |= top ? 0x101 : 0x001;
      continue;
    }
    // x from v; with the earlier opcode d bytes back (seen is 2, 4 or 8), once more from x with
    // its low 32 - 8d bits inverted when the byte of x under that opcode's last operand byte is
    // 00 or FF. (The rule says "while"; a third round never comes: the second gives, in those
    // low bits, v's bits inverted, and that byte of v is the earlier opcode's last operand
    // byte, neither 00 nor FF.)
    const uint32_t p = base + i + 5;
    const uint32_t next = encode ? p : 0 - p;
    uint32_t x = v + next;
    if (seen != 0) {
      const uint32_t shift = 24 - 8 * __builtin_ctz(seen);
      if (IsTopByte((x >> shift) & 0xFF)) x = (x ^ ((1u << (shift + 8)) - 1)) + next;
    }
    // The low 24 bits, and bit 24 copied into the last byte; the operand is not scanned.
    WriteLe32(at + 1, uint32_t(int32_t(x << 7) >> 7));
    seen = 0;
    i += 4;
  }
  s->seen = uint16_t(seen);
  s->position = base + i;
  return i;
}

namespace {

// The next range: the bytes before its start, and its length; past the last one, no border.
void NextRange(X86Ranges* r) {
  r->inside = false;
  r->toBorder = ~uint64_t(0);
  if (r->left == 0) return;
  const uint64_t start = ReadLe64(r->table);
  r->toBorder = start - r->end;
  r->length = ReadLe64(r->table + 8);
  r->end = start + r->length;
  r->table += kX86RangeSize;
  --r->left;
}

}  // namespace

void X86RangesInit(X86Ranges* r, const uint8_t* table, uint32_t count, bool encode) {
  r->table = table;
  r->count = r->left = count;
  r->end = 0;
  NextRange(r);
  X86Init(&r->state);
  r->heldCount = 0;
  r->encode = encode;
}

uint32_t X86RangesPiece(X86Ranges* r, const uint8_t* in, uint32_t n, uint8_t* out) {
  // The bytes of the range held back the last time, then the piece, converted where they are.
  const uint32_t held = r->heldCount;
  for (uint32_t k = 0; k < held; ++k) out[k] = r->held[k];
  for (uint32_t k = 0; k < n; ++k) out[held + k] = in[k];
  const uint32_t total = held + n;
  // out[0, begin) is final; in a range, out[begin, done) is its bytes not converted yet.
  uint32_t begin = 0, done = held;
  for (;;) {
    const uint32_t room = total - done;
    const uint32_t take = r->toBorder < room ? uint32_t(r->toBorder) : room;
    r->toBorder -= take;
    done += take;
    if (r->inside) {
      begin += X86Convert(&r->state, out + begin, done - begin, r->encode);
      if (r->toBorder == 0) X86Init(&r->state);  // the range's end: what is left stays as it is
    }
    if (!r->inside || r->toBorder == 0) begin = done;
    if (r->toBorder != 0) break;  // the piece ends first
    if (r->inside) {
      NextRange(r);
    } else {
      r->inside = true;
      r->toBorder = r->length;
    }
  }
  // What is left of a range that goes on waits for the next piece: an opcode's operand may
  // reach into it.
  r->heldCount = done - begin;
  for (uint32_t k = 0; k < r->heldCount; ++k) r->held[k] = out[begin + k];
  return begin;
}

void X86StreamInit(X86Stream* f, bool encode) {
  X86RangesInit(f, nullptr, 0, encode);
  f->inside = true;
}

uint32_t X86StreamFlush(X86Stream* f, uint8_t* out) {
  const uint32_t held = f->heldCount;
  for (uint32_t k = 0; k < held; ++k) out[k] = f->held[k];
  X86StreamInit(f, f->encode);
  return held;
}

}  // namespace qrv
