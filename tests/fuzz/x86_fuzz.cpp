// The x86 branch filter on any bytes: ours forward gives liblzma's bytes, ours back undoes it,
// and how the bytes are cut into pieces changes nothing; ranges of a stream (a table made from
// the input) are undone piece by piece to the bytes before the filter.
// Input: one byte that picks the pieces' sizes, then the bytes.
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/x86_filter.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Require(bool condition) {
  if (!condition) abort();
}

// liblzma's forward x86 filter: the bytes through its chain of the filter and LZMA2, decoded
// by LZMA2 alone.
Bytes Liblzma(const Bytes& in) {
  if (in.empty()) return in;
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 0);
  lz.dict_size = LZMA_DICT_SIZE_MIN;
  const lzma_filter withX86[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lz},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_filter plain[2] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed(in.size() + in.size() / 2 + 256), out(in.size());
  size_t n = 0, inPos = 0, outPos = 0;
  Require(lzma_raw_buffer_encode(withX86, nullptr, in.data(), in.size(), packed.data(), &n,
                                 packed.size()) == LZMA_OK);
  Require(lzma_raw_buffer_decode(plain, nullptr, packed.data(), &inPos, n, out.data(), &outPos,
                                 out.size()) == LZMA_OK);
  return out;
}

// `in` cut into pieces of 1 + (step * k) % modulo bytes, each given to take(piece, n, out),
// which puts at most n + kX86Held bytes into out and says how many: what they put, in order.
template <typename Take>
Bytes Pieces(const Bytes& in, uint32_t step, uint32_t modulo, Take take) {
  Bytes out, piece(in.size() + qrv::kX86Held);
  for (size_t at = 0, k = 0; at < in.size(); ++k) {
    size_t n = 1 + (step * k) % modulo;
    if (n > in.size() - at) n = in.size() - at;
    const uint32_t made = take(in.data() + at, uint32_t(n), piece.data());
    Require(made <= n + qrv::kX86Held);
    out.insert(out.end(), piece.begin(), piece.begin() + made);
    at += n;
  }
  return out;
}

// Ours through X86Stream in pieces.
Bytes InPieces(const Bytes& in, bool encode, uint32_t step) {
  qrv::X86Stream f;
  qrv::X86StreamInit(&f, encode);
  Bytes out = Pieces(in, step, 97, [&f](const uint8_t* p, uint32_t n, uint8_t* to) {
    return qrv::X86StreamPiece(&f, p, n, to);
  });
  uint8_t rest[qrv::kX86Held];
  const uint32_t held = qrv::X86StreamFlush(&f, rest);
  out.insert(out.end(), rest, rest + held);
  return out;
}

void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Up to four ranges from the input's first bytes, filtered forward on their own, then undone
// by X86Ranges in pieces.
void CheckRanges(const Bytes& plain, uint32_t step) {
  Bytes filtered = plain, table;
  uint32_t count = 0;
  for (size_t at = 0, k = 0; k < 4 && at < plain.size(); ++k) {
    const size_t gap = plain[k] % 7, length = 1 + plain[(k + 4) % plain.size()] * 3;
    if (gap >= plain.size() - at) break;
    const size_t start = at + gap, n = length < plain.size() - start ? length : plain.size() - start;
    qrv::X86State s;
    qrv::X86Init(&s);
    qrv::X86Convert(&s, filtered.data() + start, uint32_t(n), true);
    Put64(table, start), Put64(table, n);
    ++count;
    at = start + n;
  }
  qrv::X86Ranges r;
  qrv::X86RangesInit(&r, table.data(), count, false);
  const Bytes out = Pieces(filtered, step, 131, [&r](const uint8_t* p, uint32_t n, uint8_t* to) {
    return qrv::X86RangesPiece(&r, p, n, to);
  });
  Require(out == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t step = data[0];
  const Bytes plain(data + 1, data + size);
  Bytes ours = plain;
  qrv::X86State s;
  qrv::X86Init(&s);
  qrv::X86Convert(&s, ours.data(), uint32_t(ours.size()), true);
  Require(ours == Liblzma(plain));
  Require(InPieces(plain, true, step) == ours);
  Require(InPieces(ours, false, step) == plain);
  if (!plain.empty()) CheckRanges(plain, step);
  return 0;
}
