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

// The next range's bounds, or none.
void NextRange(X86Ranges* r) {
  r->start = r->end = ~uint64_t(0);
  if (r->left == 0) return;
  r->start = ReadLe64(r->table);
  r->end = r->start + ReadLe64(r->table + 8);
  r->table += kX86RangeSize;
  --r->left;
}

}  // namespace

void X86RangesInit(X86Ranges* r, const uint8_t* table, uint32_t count, bool encode) {
  r->table = table;
  r->count = r->left = count;
  r->position = 0;
  NextRange(r);
  X86Init(&r->state);
  r->heldCount = 0;
  r->encode = encode;
}

uint32_t X86RangesPiece(X86Ranges* r, const uint8_t* in, uint32_t n, uint8_t* out) {
  // The bytes of the range held back the last time, then the piece: out[k] stands at from + k
  // in the stream, and is converted where it is.
  const uint32_t held = r->heldCount;
  for (uint32_t k = 0; k < held; ++k) out[k] = r->held[k];
  for (uint32_t k = 0; k < n; ++k) out[held + k] = in[k];
  const uint32_t total = held + n;
  const uint64_t from = r->position - held;
  r->position += n;
  r->heldCount = 0;
  uint32_t done = 0;  // out[0, done) is final
  while (done < total) {
    const uint64_t at = from + done;
    if (at < r->start) {  // as it was, up to the range's start
      done = r->start - at < total - done ? uint32_t(r->start - from) : total;
      continue;
    }
    const uint64_t left = r->end - at;  // the range's bytes from here
    const uint32_t take = left < total - done ? uint32_t(left) : total - done;
    const uint32_t converted = X86Convert(&r->state, out + done, take, r->encode);
    if (take < left) {
      // The range goes on in the next piece: the bytes an opcode's operand may reach past
      // this one wait for it.
      r->heldCount = take - converted;
      for (uint32_t k = 0; k < r->heldCount; ++k) r->held[k] = out[done + converted + k];
      return done + converted;
    }
    // The range's end: what is left of it stays as it is.
    done += take;
    X86Init(&r->state);
    NextRange(r);
  }
  return total;
}

void X86StreamInit(X86Stream* f, bool encode) {
  X86RangesInit(f, nullptr, 0, encode);
  f->start = 0;
}

uint32_t X86StreamFlush(X86Stream* f, uint8_t* out) {
  const uint32_t held = f->heldCount;
  for (uint32_t k = 0; k < held; ++k) out[k] = f->held[k];
  X86StreamInit(f, f->encode);
  return held;
}

}  // namespace qrv
