// The x86 branch filter (BCJ): in x86 code a call (E8) or jump (E9) with a 32-bit operand
// holds its target relative to the next instruction, so calls of one function from many places
// all differ. The forward filter adds the instruction's position to such operands, making them
// absolute and alike; the inverse takes it off again. Which E8/E9 bytes are converted depends
// only on bytes the inverse sees unchanged (the opcode, and the operand's top byte being 00 or
// FF) and on the opcodes just before, so the inverse finds the same ones. The rule, byte for
// byte the x86 filter of the .xz and .7z formats (start offset 0):
//
// - Bytes are scanned in order; an opcode byte E8 or E9 at position p with its four operand
//   bytes behind it is converted when its last operand byte is 00 or FF and, of the unconverted
//   opcodes seen at p - 1, p - 2 and p - 3 since the last conversion, there is at most one and
//   its own last operand byte is neither 00 nor FF. The operand bytes of a converted opcode are
//   not scanned.
// - Converting the operand v (little-endian) gives x = v + (p + 5) forward, v - (p + 5) back,
//   modulo 2^32. With an unconverted opcode at p - d before it, while the byte of x at bit
//   24 - 8d (the one under that opcode's last operand byte) is 00 or FF, v becomes x with its
//   low 32 - 8d bits inverted and x is computed again. The operand becomes x's low 24 bits and
//   a top byte of 00 or FF copied from x's bit 24.
// - An opcode whose operand does not fit before the end of the filtered bytes stays as it is.
//
// No allocation, no OS calls, no library: the stub links the inverse as it is.
//
//   X86Stream f; X86StreamInit(&f, false);            // false: undo the filter
//   n = X86StreamPiece(&f, in, size, out);            // out: room for size + kX86Held bytes
//   n = X86StreamFlush(&f, out);                      // where the filtered stretch ends
//
// Format 2 filters ranges of its unpacked stream, each from position 0; X86Ranges filters them
// or undoes them on the stream piece by piece (the window keeps the filtered bytes, which later
// matches copy, so the filter is undone on a copy on its way to the files).
#pragma once
#include <stdint.h>

namespace qrv {

// The longest tail a conversion leaves for the next call: an opcode's operand bytes.
constexpr uint32_t kX86Held = 4;

struct X86State {
  uint32_t position;  // the filter position of the next byte to scan (modulo 2^32)
  // Bit d (0 to 2): an unconverted opcode d + 1 bytes before that byte; bit 8 + d: that
  // opcode's last operand byte was 00 or FF.
  uint16_t seen;
};

void X86Init(X86State* s);

// Converts the opcodes of buf[0, n) whose operands lie inside it, forward (encode) or back:
// returns how many bytes are done (n - 4 to n when n >= 5; 0 below), which the position
// advances by. The bytes not done are to be given again at the front of the next call, or,
// where the filtered stretch ends, left as they are.
uint32_t X86Convert(X86State* s, uint8_t* buf, uint32_t n, bool encode);

// The ranges of a stream that the filter is applied to, each on its own from position 0: a
// table of `count` entries of 16 bytes, the range's start and its length (64 bits each,
// little-endian), in order and apart (a range starts at or after the end of the one before).
struct X86Ranges {
  const uint8_t* table;  // the ranges after the one in force or next to come
  uint32_t count;        // all of them
  uint32_t left;         // how many of them are after it
  uint64_t toBorder;     // the stream's bytes up to the next range's start or the end of the
                         // one in force (never reached when no range is left)
  uint64_t length;       // the next range's length
  uint64_t end;          // where the range in force or the last one ends in the stream
  bool inside;           // in a range
  bool encode;
  X86State state;        // the filter in the range
  uint8_t held[kX86Held];  // the range's bytes whose opcode's operand may reach the next piece
  uint32_t heldCount;
};

constexpr uint32_t kX86RangeSize = 16;

void X86RangesInit(X86Ranges* r, const uint8_t* table, uint32_t count, bool encode);

// The stream's next n bytes into out (room for n + kX86Held bytes), the ranges' bytes filtered
// (encode) or as they were before the filter: returns how many bytes of out are final (bytes of
// a range held back come with the next piece, or once the range ends).
uint32_t X86RangesPiece(X86Ranges* r, const uint8_t* in, uint32_t n, uint8_t* out);

// A filtered stretch given in pieces of any size: one range from position 0 whose end is not
// known yet; the bytes whose opcode's operand may reach into the next piece (at most kX86Held)
// are held back for it.
using X86Stream = X86Ranges;

void X86StreamInit(X86Stream* f, bool encode);

// The bytes held, then in[0, n), converted into out (room for n + kX86Held bytes): returns
// how many bytes of out are final; what follows them is held.
inline uint32_t X86StreamPiece(X86Stream* f, const uint8_t* in, uint32_t n, uint8_t* out) {
  return X86RangesPiece(f, in, n, out);
}

// The end of the stretch: the held bytes into out as they are (returns how many, at most
// kX86Held); the stream starts again at position 0.
uint32_t X86StreamFlush(X86Stream* f, uint8_t* out);

}  // namespace qrv
