// The LZMA2 encoder over liblzma's raw encoder. The input collects in one window: the primer
// (the last primeSize bytes of what went before), then up to blocksSideBySide blocks. A full
// window is encoded block by block side by side; the outputs go to the sink in order, each
// without its end marker, and the window's last primeSize bytes move to its front.
#include <lzma.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "container/format2_writer.h"
#include "pack/lzma2_encoder.h"
#include "pack/lzma2_encoder_repeats.h"

namespace qrv {

namespace {

// Blocks below this are not worth a core of their own.
constexpr uint32_t kSmallestBlock = 1u << 20;
// A stream is cut into this many even blocks where that makes them at most kBlockSize long,
// else into blocks of kBlockSize: a plan that depends on the stream's length alone, so that
// the archive is the same whatever the cores, the threads and the memory. Each block but the
// first is primed with up to primeSize bytes before it, which its match finder takes in at
// nearly the cost of encoding them: the work is the stream once plus every primer. Measured
// on two 40 MiB payloads (text, 32-bit program files; bench/RESULTS.md), the stream alone on
// one core taking 17.1 and 12.5 CPU seconds: 4 blocks with 12 MiB primers 21.8 and 14.4 s,
// 0.4 % larger than one stream; 12 blocks with 24 to 36 MiB primers (the plan before) 72 and
// 52 s. Four blocks keep four cores busy; more cores gain little on short streams.
constexpr unsigned kEvenBlocks = 4;
constexpr uint32_t kBlockSize = 16u << 20;

// What each level primes a block with and how long a match the finder looks for (0: the
// preset's). Priming costs nearly as much as encoding: the match finder takes every byte of
// the primer in, whatever its nice length and depth. Measured on those payloads in 4 blocks,
// stream bytes (text, program): primer 8 MiB 5,921,779 and 5,763,103; 12 MiB 5,908,099 and
// 5,708,714; 16 MiB 5,904,778 and 5,696,713 at 2.1 and 1.8 times 7-Zip's CPU seconds. Program
// code at nice 64 instead of 96 is 0.4 % larger, at 128 0.1 % smaller and 8 % slower.
struct LevelTuning {
  uint32_t primeSize;
  uint32_t niceLength;
  uint32_t textPrimeSize;
};
constexpr LevelTuning kTuning[10] = {
    {2u << 20, 0, 2u << 20},    {2u << 20, 0, 2u << 20},     {4u << 20, 0, 4u << 20},
    {4u << 20, 0, 4u << 20},    {8u << 20, 0, 8u << 20},     {8u << 20, 0, 8u << 20},
    {12u << 20, 96, 12u << 20}, {12u << 20, 96, 12u << 20},  {16u << 20, 128, 16u << 20},
    {16u << 20, 128, 16u << 20}};
static_assert(uint64_t(16u << 20) + kBlockSize <= (64u << 20), "the window stays within 64 MiB");

// Text (prose, source, markup) and program code want different models. In text the byte
// before tells more than the position, and long repeats pay for a long nice length: on the
// text payload of bench/compress.sh (12 blocks), lc 4 and pb 0 make the stream 0.3 % smaller,
// and nice 273 with them 0.8 % more, in about the same time. Program code is best with lc 3
// and pb 1 (0.2 to 0.3 % smaller than the preset's pb 2 on the program payload; pb 0 and pb 3
// are larger), and there a long nice length costs much time and gains nothing. A text block's
// primer may be shorter than a program block's (textPrimeSize).
// A block is text when fewer than 1 in 16 of its bytes are control characters other than tab,
// line feed, vertical tab, form feed and carriage return: measured on 8 MiB blocks, text has at
// most 2.3 % of them, program files 30 to 42 % (their zeros).
constexpr uint32_t kTextNiceLength = 273;
constexpr uint32_t kTextFromLevel = 6;

bool LooksLikeText(const uint8_t* data, size_t n) {
  size_t controls = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    controls += c < 0x20 && (c < 0x09 || c > 0x0D);
  }
  return controls * 16 < n;
}

// Already-compressed data (packages, pictures, gzip files) is found before the match finder
// spends its time on it: counting the bytes runs at memory speed, where LZMA takes about
// 0.1 s per MiB of such bytes at any preset (its literals) to gain nothing but the repeats.
// A block is put in as it is, with its long repeats as matches (lzma2_encoder_repeats.h), when
// at least 7/8 of it lies in 64 KiB pieces whose bytes are spread as evenly as compressed data
// spreads them: at least 7.7 bits of order-0 entropy per byte (text has about 5, program code
// about 6; a piece of small PNG icons 7.7 to 7.9, of .deb packages 7.99). Measured on the
// compressed kind of bench/payloads.py, a 12 MiB block of gzip files and PNG pictures with 136
// of its 191 pieces at 7.9 bits or more and 54 at 7.7 to 7.9: at level 6 it took 4.8 s and
// gained 2.69 MB, its duplicate files most of that; stored with its repeats, 2.1 MB in well
// under 0.1 s (bench/RESULTS.md).
constexpr size_t kEntropyPiece = 64u << 10;
constexpr double kIncompressibleBits = 7.7;

bool LooksIncompressible(const uint8_t* data, size_t n) {
  size_t dense = 0;
  for (size_t at = 0; at < n; at += kEntropyPiece) {
    const size_t piece = n - at < kEntropyPiece ? n - at : kEntropyPiece;
    uint32_t counts[256] = {};
    for (size_t i = 0; i < piece; ++i) ++counts[data[at + i]];
    double bits = 0;
    for (uint32_t c : counts) {
      if (c) bits -= double(c) * log2(double(c) / double(piece));
    }
    if (bits >= kIncompressibleBits * double(piece)) dense += piece;
  }
  return n >= kEntropyPiece && dense * 8 >= n * 7;
}

// liblzma asks for its match finder's tables zeroed. Through calloc those pages start as the
// shared zero page, and the finder's first write to each is a copy-on-write fault that makes
// the kernel flush the TLB of every core running one of the encoders: with 12 of them side by
// side that cost 11 s of system time and 10 to 20 % of the wall time on the program payload.
// Given an allocator, liblzma writes the zeros itself, each page once, by its own thread.
void* AllocateForLzma(void*, size_t count, size_t size) {
  return size != 0 && count > SIZE_MAX / size ? nullptr : malloc(count * size);
}
void FreeForLzma(void*, void* p) { free(p); }
const lzma_allocator kLzmaAllocator = {AllocateForLzma, FreeForLzma, nullptr};

struct Block {
  uint32_t primeSize;  // the bytes before data that it may be primed with
  const uint8_t* data;
  size_t size;
  std::vector<uint8_t> out;
  bool first;  // the stream's first block, which resets the dictionary
  bool ok;
  bool outOfMemory;
};

// The model a block is encoded with (lc, lp, pb, nice length) and the primer it takes.
void ChooseModel(const Lzma2Options& o, const Block& b, lzma_options_lzma* opt, uint32_t* primeSize) {
  opt->dict_size = o.dictionarySize;
  if (o.niceLength) opt->nice_len = o.niceLength;
  *primeSize = b.primeSize;
  if (LooksLikeText(b.data, b.size)) {
    opt->lc = 4;
    opt->lp = 0;
    opt->pb = 0;
    if (o.level >= kTextFromLevel) opt->nice_len = kTextNiceLength;
    if (*primeSize > o.textPrimeSize) *primeSize = o.textPrimeSize;
  } else {
    opt->pb = 1;
  }
  opt->preset_dict = *primeSize ? b.data - *primeSize : nullptr;
  opt->preset_dict_size = *primeSize;
}

class XzLzma2Encoder : public Lzma2Encoder {
 public:
  XzLzma2Encoder(const Lzma2Options& o, Lzma2Sink sink, void* context)
      : o_(o), sink_(sink), context_(context) {}

  bool Write(const uint8_t* data, size_t n) override {
    // A window is full when it holds blocksSideBySide blocks behind its primer (the first
    // one has none), so that every block is blockSize long whatever the number of cores.
    const size_t blocks = size_t(o_.blockSize) * o_.blocksSideBySide;
    if (window_.empty() && n > 0 && !failed_) {
      try {
        window_.resize(size_t(o_.primeSize) + blocks);
      } catch (const std::bad_alloc&) {
        failed_ = outOfMemory_ = true;
      }
    }
    while (n > 0 && !failed_) {
      const size_t room = primed_ + blocks - filled_;
      const size_t take = n < room ? n : room;
      memcpy(window_.data() + filled_, data, take);
      filled_ += take;
      data += take;
      n -= take;
      if (filled_ - primed_ == blocks) EncodeWindow(o_.blocksSideBySide, o_.blockSize);
    }
    return !failed_;
  }

  bool Finish() override {
    const size_t rest = filled_ - primed_;
    if (rest > 0 && !failed_) {
      // The rest is cut like the rest of the stream: blocks of blockSize, the last one shorter.
      EncodeWindow(unsigned((rest + o_.blockSize - 1) / o_.blockSize), o_.blockSize);
    }
    static const uint8_t kEnd = 0;
    if (!failed_ && !sink_(context_, &kEnd, 1)) failed_ = true;
    return !failed_;
  }

  bool OutOfMemory() const override { return outOfMemory_; }

 private:
  static void EncodeOne(void* context, unsigned index) {
    XzLzma2Encoder& self = *static_cast<XzLzma2Encoder*>(context);
    Block& b = self.blocks_[index];
    b.ok = b.outOfMemory = false;
    try {
      if (LooksIncompressible(b.data, b.size)) {
        b.out.clear();
        PutStoredWithRepeats(b.data, b.size, b.primeSize, b.first, &b.out);
        b.ok = true;
      } else {
        b.ok = Encode(self.o_, b);
      }
    } catch (const std::bad_alloc&) {
      b.outOfMemory = true;
    }
  }

  // The block through liblzma's raw encoder into b.out, less the end marker.
  static bool Encode(const Lzma2Options& o, Block& b) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, o.level)) return false;
    uint32_t primeSize;
    ChooseModel(o, b, &opt, &primeSize);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    s.allocator = &kLzmaAllocator;
    lzma_ret r = lzma_raw_encoder(&s, filters);
    if (r != LZMA_OK) {
      b.outOfMemory = r == LZMA_MEM_ERROR;
      return false;
    }
    struct End {
      lzma_stream* s;
      ~End() { lzma_end(s); }
    } end{&s};
    b.out.resize(b.size / 2 + 65536);
    s.next_in = b.data;
    s.avail_in = b.size;
    s.next_out = b.out.data();
    s.avail_out = b.out.size();
    while ((r = lzma_code(&s, LZMA_FINISH)) == LZMA_OK) {
      if (s.avail_out == 0) {
        const size_t done = b.out.size();
        b.out.resize(done * 2);
        s.next_out = b.out.data() + done;
        s.avail_out = b.out.size() - done;
      }
    }
    b.outOfMemory = r == LZMA_MEM_ERROR;
    const size_t written = b.out.size() - s.avail_out;
    // The stream's one end marker comes at its very end.
    if (r != LZMA_STREAM_END || written == 0 || b.out[written - 1] != 0) return false;
    b.out.resize(written - 1);
    return true;
  }

  // Encodes `count` blocks of `blockSize` (the last one what is left) from primed_ on, hands
  // their outputs on, and keeps the last primeSize bytes as the next primer.
  void EncodeWindow(unsigned count, size_t blockSize) {
    try {
      blocks_.assign(count, Block());
    } catch (const std::bad_alloc&) {
      failed_ = outOfMemory_ = true;
      return;
    }
    size_t at = primed_;
    for (unsigned i = 0; i < count; ++i) {
      Block& b = blocks_[i];
      b.data = window_.data() + at;
      b.size = i + 1 == count ? filled_ - at : blockSize;
      const size_t before = at < o_.primeSize ? at : o_.primeSize;
      b.primeSize = uint32_t(before);
      b.first = at == 0 && !started_;
      at += b.size;
    }
    if (o_.run && count > 1) {
      o_.run(count, EncodeOne, this);
    } else {
      for (unsigned i = 0; i < count; ++i) EncodeOne(this, i);
    }
    started_ = true;
    for (Block& b : blocks_) {
      if (!b.ok || !sink_(context_, b.out.data(), b.out.size())) {
        failed_ = true;
        outOfMemory_ = b.outOfMemory;
        return;
      }
      std::vector<uint8_t>().swap(b.out);
    }
    const size_t keep = filled_ < o_.primeSize ? filled_ : o_.primeSize;
    memmove(window_.data(), window_.data() + filled_ - keep, keep);
    filled_ = primed_ = keep;
  }

  Lzma2Options o_;
  Lzma2Sink sink_;
  void* context_;
  std::vector<uint8_t> window_;
  size_t filled_ = 0;  // bytes in the window, primer included
  size_t primed_ = 0;  // the primer's length at the window's front
  std::vector<Block> blocks_;
  bool started_ = false;  // a window has been encoded
  bool failed_ = false;
  bool outOfMemory_ = false;
};

}  // namespace

Lzma2Options Lzma2OptionsFor(uint32_t level, uint64_t totalBytes) {
  Lzma2Options o;
  o.level = level > 9 ? 9 : level;
  o.primeSize = kTuning[o.level].primeSize;
  o.niceLength = kTuning[o.level].niceLength;
  o.textPrimeSize = kTuning[o.level].textPrimeSize;
  // The blocks' borders follow from the stream's length alone, never from the cores, so that
  // a payload gives the same bytes whatever the number of cores: a short stream is cut into
  // kEvenBlocks even blocks (at least kSmallestBlock each), a long one into blocks of kBlockSize.
  const uint64_t even = (totalBytes + kEvenBlocks - 1) / kEvenBlocks;
  o.blockSize = even < kSmallestBlock ? kSmallestBlock
                : even > kBlockSize   ? kBlockSize
                                      : uint32_t(even);
  // No match reaches farther back than a block's primer and the block itself: that is the
  // window the stream needs, and the encoders' dictionary (never more than the stream).
  const uint64_t reach = uint64_t(o.primeSize) + o.blockSize;
  const uint64_t window = totalBytes < reach ? totalBytes : reach;
  o.dictionaryProperty = DictionaryPropertyFor(window);
  o.dictionarySize = window < 4096 ? 4096 : uint32_t(window);
  if (o.primeSize > o.dictionarySize) o.primeSize = o.dictionarySize;
  return o;
}

uint64_t Lzma2MemoryPerBlock(const Lzma2Options& o) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, o.level)) return UINT64_MAX;
  opt.dict_size = o.dictionarySize;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const uint64_t finder = lzma_raw_encoder_memusage(filters);
  if (finder == UINT64_MAX) return UINT64_MAX;
  // The match finder, the block's share of the window and its output (half the block to
  // start with, doubled where it does not do).
  return finder + o.blockSize + o.blockSize / 2 + 65536;
}

unsigned Lzma2BlocksSideBySide(const Lzma2Options& o, uint64_t totalBytes, unsigned threads,
                               uint64_t memoryLimit) {
  const uint64_t blocks = totalBytes / o.blockSize + 1;
  uint64_t n = threads < 1 ? 1 : threads;
  if (n > blocks) n = blocks;
  const uint64_t each = Lzma2MemoryPerBlock(o);
  const uint64_t room = memoryLimit > o.primeSize ? memoryLimit - o.primeSize : 0;
  const uint64_t fit = each == UINT64_MAX ? 1 : room / each;
  if (n > fit) n = fit;
  return n < 1 ? 1 : unsigned(n);
}

std::unique_ptr<Lzma2Encoder> MakeLzma2Encoder(const Lzma2Options& options, Lzma2Sink sink,
                                               void* context) {
  if (options.level > 9 || options.blocksSideBySide == 0 || options.blockSize == 0 ||
      options.primeSize > options.dictionarySize ||
      options.dictionarySize > Lzma2DictionarySize(options.dictionaryProperty)) {
    return nullptr;
  }
  return std::unique_ptr<Lzma2Encoder>(new XzLzma2Encoder(options, sink, context));
}

}  // namespace qrv
