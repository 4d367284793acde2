// The x86 branch filter against liblzma's (LZMA_FILTER_X86 ahead of LZMA2 in a raw chain): our
// forward filter gives liblzma's bytes, our inverse undoes liblzma's forward filter, and
// liblzma's inverse undoes ours, on real program code (a PE32 file we build, the ELF x86-64
// file of this test) and on bytes made to be hard (opcodes close together, operands ending in
// 00 or FF), at start offsets, cut into pieces of every kind, with the last opcode's operand
// cut short. Then the ranges of a stream undone piece by piece.
#include <gtest/gtest.h>
#include <lzma.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "container/lzma2_decoder.h"
#include "container/x86_filter.h"

namespace qrv {
namespace {

using Bytes = std::vector<uint8_t>;

// liblzma's x86 filter over `in` from `startOffset`, forward (encode) or back: the filter in
// a raw chain with LZMA2, the other side of the chain LZMA2 alone.
Bytes LiblzmaX86(const Bytes& in, uint32_t startOffset, bool encode) {
  if (in.empty()) return in;  // its buffer calls want some room to decode into
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 0);
  lzma_options_bcj bcj = {startOffset};
  const lzma_filter withX86[3] = {{LZMA_FILTER_X86, &bcj}, {LZMA_FILTER_LZMA2, &lz},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_filter plain[2] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed(in.size() + in.size() / 4 + 1024);
  size_t n = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(encode ? withX86 : plain, nullptr, in.data(), in.size(),
                                   packed.data(), &n, packed.size()),
            LZMA_OK);
  Bytes out(in.size());
  size_t inPos = 0, outPos = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(encode ? plain : withX86, nullptr, packed.data(), &inPos, n,
                                   out.data(), &outPos, out.size()),
            LZMA_OK);
  EXPECT_EQ(outPos, in.size());
  return out;
}

// Ours over the whole of `in` at once, the tail left as it is.
Bytes OursX86(Bytes b, uint32_t startOffset, bool encode) {
  X86State s;
  X86Init(&s);
  s.position = startOffset;
  X86Convert(&s, b.data(), uint32_t(b.size()), encode);
  return b;
}

// Ours through X86Stream, in pieces of the sizes `cut` gives in turn.
Bytes OursInPieces(const Bytes& in, bool encode, const std::vector<uint32_t>& cut) {
  X86Stream f;
  X86StreamInit(&f, encode);
  Bytes out;
  Bytes piece(in.size() + kX86Held);
  size_t at = 0;
  for (size_t k = 0; at < in.size(); ++k) {
    const uint32_t n = std::min<uint32_t>(cut[k % cut.size()], uint32_t(in.size() - at));
    const uint32_t made = X86StreamPiece(&f, in.data() + at, n, piece.data());
    EXPECT_LE(made, n + kX86Held);
    out.insert(out.end(), piece.begin(), piece.begin() + made);
    at += n;
  }
  const uint32_t rest = X86StreamFlush(&f, piece.data());
  EXPECT_LE(rest, kX86Held);
  out.insert(out.end(), piece.begin(), piece.begin() + rest);
  return out;
}

Bytes FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Bytes that reach every rule: opcodes one to five bytes apart, operands whose bytes are 00 or
// FF far more often than in code, runs of E8 E8 E8.
Bytes Hard(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint8_t pick[] = {0xE8, 0xE9, 0x00, 0xFF, 0x00, 0xFF, 0xE8, 0x01, 0xFE, 0x7F, 0x80};
  Bytes b(n);
  for (uint8_t& c : b) c = rng() % 3 == 0 ? uint8_t(rng()) : pick[rng() % sizeof pick];
  return b;
}

struct Sample {
  const char* what;
  Bytes bytes;
};

std::vector<Sample> Samples() {
  std::vector<Sample> s;
  // A PE32 file of ours (i686 code) where the cross build made one, and this test (x86-64).
  const Bytes pe = FileBytes(QRV_WIN_DIR "/cli/quorvane-cli.exe");
  if (!pe.empty()) s.push_back({"quorvane-cli.exe", pe});
  Bytes self = FileBytes("/proc/self/exe");
  if (self.size() > (4u << 20)) self.resize(4u << 20);
  s.push_back({"this test's ELF x86-64 code", self});
  for (uint32_t seed = 1; seed <= 4; ++seed) s.push_back({"hard bytes", Hard(200000, seed)});
  s.push_back({"E8 and four bytes", {0xE8, 0x10, 0x00, 0x00, 0x00}});
  s.push_back({"E8 whose operand is cut short", {0x90, 0xE8, 0x10, 0x00, 0x00}});
  s.push_back({"opcodes only", Bytes(64, 0xE8)});
  s.push_back({"operand bytes 00 and FF", {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xE9, 0, 0, 0, 0, 0xE8,
                                           0xE8, 0xE8, 0x00, 0x00, 0xFF, 0xFF, 0xE9, 0xE8, 0xFF}});
  for (size_t n = 0; n <= 9; ++n) s.push_back({"short", Bytes(Hard(n, 99 + uint32_t(n)))});
  return s;
}

TEST(X86Filter, MatchesLiblzmaBothWaysAtStartOffsets) {
  const std::vector<Sample> samples = Samples();
  EXPECT_EQ(samples[0].what, std::string("quorvane-cli.exe")) << "the cross build's program is missing";
  for (const Sample& sample : samples) {
    for (uint32_t start : {0u, 1u, 3u, 4096u, 0x7FFFFFFEu, 0xFFFFFFF0u}) {
      SCOPED_TRACE(std::string(sample.what) + ", start " + std::to_string(start));
      const Bytes& plain = sample.bytes;
      const Bytes theirs = LiblzmaX86(plain, start, true);
      EXPECT_EQ(OursX86(plain, start, true), theirs);
      EXPECT_EQ(OursX86(theirs, start, false), plain);
      EXPECT_EQ(LiblzmaX86(OursX86(plain, start, true), start, false), plain);
    }
  }
}

TEST(X86Filter, PiecesOfAnySizeGiveTheSameBytes) {
  const std::vector<std::vector<uint32_t>> cuts = {
      {1}, {2}, {3}, {4}, {5}, {6}, {7, 1, 4096}, {65536}, {1, 5, 2, 9, 4, 3}};
  for (const Sample& sample : Samples()) {
    const Bytes theirs = LiblzmaX86(sample.bytes, 0, true);
    for (const std::vector<uint32_t>& cut : cuts) {
      SCOPED_TRACE(std::string(sample.what) + ", first piece " + std::to_string(cut[0]));
      EXPECT_EQ(OursInPieces(sample.bytes, true, cut), theirs);
      EXPECT_EQ(OursInPieces(theirs, false, cut), sample.bytes);
    }
  }
}

// A stream of three stretches filtered on their own (liblzma from offset 0 each) between
// stretches left as they are; undone in pieces that cut across the ranges' borders.
TEST(X86Filter, RangesOfAStreamAreUndoneOnTheirOwnInPiecesOfAnySize) {
  const Bytes hard = Hard(300000, 7);
  struct Range {
    uint64_t start, length;
  };
  const std::vector<Range> ranges = {{0, 1000}, {1000, 4}, {1004, 77777}, {100000, 5},
                                     {150000, 150000}};
  Bytes filtered = hard;
  Bytes table;
  for (const Range& r : ranges) {
    const Bytes part(hard.begin() + r.start, hard.begin() + r.start + r.length);
    const Bytes theirs = LiblzmaX86(part, 0, true);
    std::copy(theirs.begin(), theirs.end(), filtered.begin() + r.start);
    for (uint64_t v : {r.start, r.length}) {
      for (int i = 0; i < 8; ++i) table.push_back(uint8_t(v >> (8 * i)));
    }
  }
  ASSERT_NE(filtered, hard);
  for (uint32_t piece : {1u, 3u, 4u, 5u, 999u, 1001u, 65536u, 300000u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    X86Ranges r;
    X86RangesInit(&r, table.data(), uint32_t(ranges.size()), false);
    Bytes out, buffer(piece + kX86Held);
    for (size_t at = 0; at < filtered.size(); at += piece) {
      const uint32_t n = std::min<uint32_t>(piece, uint32_t(filtered.size() - at));
      const uint32_t made = X86RangesPiece(&r, filtered.data() + at, n, buffer.data());
      out.insert(out.end(), buffer.begin(), buffer.begin() + made);
    }
    EXPECT_EQ(out, hard);
  }
}

}  // namespace
}  // namespace qrv
