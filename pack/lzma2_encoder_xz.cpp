// The LZMA2 encoder over liblzma's raw encoder. The input collects in one window: the primer
// (the last primeSize bytes of what went before), then up to blocksSideBySide blocks. A full
// window is encoded block by block side by side; the outputs go to the sink in order, each
// without its end marker, and the window's last primeSize bytes move to its front.
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/format2_writer.h"
#include "pack/lzma2_encoder.h"

namespace qrv {

namespace {

// Blocks below this are not worth a core of their own.
constexpr uint32_t kSmallestBlock = 1u << 20;
// Blocks are at most this long: more of them keep more cores busy, and each pays for its
// primer once.
constexpr uint32_t kBlockSize = 8u << 20;
// A stream is cut into this many blocks where it is shorter than that many blocks of the
// largest size, and this many are encoded at once: each encoder holds its own match finder
// over primer and block. What bounds the time is the last blocks, each taking in its whole
// primer before it encodes its own bytes, so shorter blocks finish sooner. Measured on 57 MiB
// of program files with 15 cores, primer 36 MiB, three runs each against 7z beside them:
// 12 blocks 0.84 to 0.94 of 7z's time, 8 blocks 1.00 to 1.03, the stream 0.02 % smaller with 12.
// 15 blocks were no faster than 8 at a 48 MiB primer (the match finders wait on memory, not on
// the cores) and took 1.7 times the memory.
constexpr unsigned kMostBlocks = 12;

// What each level primes a block with and how long a match the finder looks for (0: the
// preset's). Priming costs nearly as much as encoding: the match finder takes every byte of
// the primer in, whatever its nice length and depth. Measured on 57 MiB of program files in 8
// blocks at nice 96, stream bytes: primer 32 MiB 5,994,721 (pb 2) and 5,975,992 (pb 1), 36 MiB
// 5,976,608 and 5,957,360, 40 MiB 5,966,134 (pb 2); one stream over it all 5,952,619 (on one
// core). At 32 MiB, nice 96 instead of 64 is 0.2 % smaller (0.8 % on text)
// within the noise of the time.
// Text takes in a primer faster, and gains less from a long one (below).
struct LevelTuning {
  uint32_t primeSize;
  uint32_t niceLength;
  uint32_t textPrimeSize;
};
constexpr LevelTuning kTuning[10] = {
    {8u << 20, 0, 8u << 20},    {8u << 20, 0, 8u << 20},     {8u << 20, 0, 8u << 20},
    {16u << 20, 0, 16u << 20},  {16u << 20, 0, 16u << 20},   {24u << 20, 0, 24u << 20},
    {36u << 20, 96, 24u << 20}, {40u << 20, 96, 28u << 20},  {44u << 20, 128, 30u << 20},
    {48u << 20, 128, 32u << 20}};
static_assert(uint64_t(48u << 20) + kBlockSize <= (64u << 20), "the window stays within 64 MiB");

// Text (prose, source, markup) and program code want different models. In text the byte
// before tells more than the position, and long repeats pay for a long nice length: on the
// text payload of bench/compress.sh (12 blocks), lc 4 and pb 0 make the stream 0.3 % smaller,
// and nice 273 with them 0.8 % more, in about the same time. Program code is best with lc 3
// and pb 1 (0.2 to 0.3 % smaller than the preset's pb 2 on the program payload; pb 0 and pb 3
// are larger), and there a long nice length costs much time and gains nothing. A text block's
// primer is shorter: on that payload primers of 20, 24, 28 and 36 MiB give 6,485,358,
// 6,458,705, 6,456,755 and 6,447,056 bytes in 0.75, 0.72, 0.81 and 0.91 to 0.96 of 7z's time.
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
  bool ok;
};

class XzLzma2Encoder : public Lzma2Encoder {
 public:
  XzLzma2Encoder(const Lzma2Options& o, Lzma2Sink sink, void* context)
      : o_(o), sink_(sink), context_(context) {
    window_.resize(size_t(o.primeSize) + size_t(o.blockSize) * o.blocksSideBySide);
  }

  bool Write(const uint8_t* data, size_t n) override {
    // A window is full when it holds blocksSideBySide blocks behind its primer (the first
    // one has none), so that every block is blockSize long whatever the number of cores.
    const size_t blocks = size_t(o_.blockSize) * o_.blocksSideBySide;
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

 private:
  static void EncodeOne(void* context, unsigned index) {
    XzLzma2Encoder& self = *static_cast<XzLzma2Encoder*>(context);
    Block& b = self.blocks_[index];
    b.ok = false;
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, self.o_.level)) return;
    opt.dict_size = self.o_.dictionarySize;
    if (self.o_.niceLength) opt.nice_len = self.o_.niceLength;
    uint32_t primeSize = b.primeSize;
    if (LooksLikeText(b.data, b.size)) {
      opt.lc = 4;
      opt.lp = 0;
      opt.pb = 0;
      if (self.o_.level >= kTextFromLevel) opt.nice_len = kTextNiceLength;
      if (primeSize > self.o_.textPrimeSize) primeSize = self.o_.textPrimeSize;
    } else {
      opt.pb = 1;
    }
    opt.preset_dict = primeSize ? b.data - primeSize : nullptr;
    opt.preset_dict_size = primeSize;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    s.allocator = &kLzmaAllocator;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) return;
    b.out.resize(b.size / 2 + 65536);
    s.next_in = b.data;
    s.avail_in = b.size;
    s.next_out = b.out.data();
    s.avail_out = b.out.size();
    lzma_ret r;
    while ((r = lzma_code(&s, LZMA_FINISH)) == LZMA_OK) {
      if (s.avail_out == 0) {
        const size_t done = b.out.size();
        b.out.resize(done * 2);
        s.next_out = b.out.data() + done;
        s.avail_out = b.out.size() - done;
      }
    }
    const size_t written = b.out.size() - s.avail_out;
    lzma_end(&s);
    // The stream's one end marker comes at its very end.
    if (r != LZMA_STREAM_END || written == 0 || b.out[written - 1] != 0) return;
    b.out.resize(written - 1);
    b.ok = true;
  }

  // Encodes `count` blocks of `blockSize` (the last one what is left) from primed_ on, hands
  // their outputs on, and keeps the last primeSize bytes as the next primer.
  void EncodeWindow(unsigned count, size_t blockSize) {
    blocks_.assign(count, Block());
    size_t at = primed_;
    for (unsigned i = 0; i < count; ++i) {
      Block& b = blocks_[i];
      b.data = window_.data() + at;
      b.size = i + 1 == count ? filled_ - at : blockSize;
      const size_t before = at < o_.primeSize ? at : o_.primeSize;
      b.primeSize = uint32_t(before);
      at += b.size;
    }
    if (o_.run && count > 1) {
      o_.run(count, EncodeOne, this);
    } else {
      for (unsigned i = 0; i < count; ++i) EncodeOne(this, i);
    }
    for (Block& b : blocks_) {
      if (!b.ok || !sink_(context_, b.out.data(), b.out.size())) {
        failed_ = true;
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
  bool failed_ = false;
};

}  // namespace

Lzma2Options Lzma2OptionsFor(uint32_t level, uint64_t totalBytes, unsigned threads) {
  Lzma2Options o;
  o.level = level > 9 ? 9 : level;
  if (threads < 1) threads = 1;
  o.blocksSideBySide = threads < kMostBlocks ? threads : kMostBlocks;
  o.primeSize = kTuning[o.level].primeSize;
  o.niceLength = kTuning[o.level].niceLength;
  o.textPrimeSize = kTuning[o.level].textPrimeSize;
  // The blocks' borders follow from the stream's length alone, never from the cores, so that
  // a payload gives the same bytes whatever the number of cores: a short stream is cut into
  // kMostBlocks even blocks (at least kSmallestBlock each), a long one into blocks of kBlockSize.
  const uint64_t even = (totalBytes + kMostBlocks - 1) / kMostBlocks;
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

std::unique_ptr<Lzma2Encoder> MakeLzma2Encoder(const Lzma2Options& options, Lzma2Sink sink,
                                               void* context) {
  if (options.level > 9 || options.blocksSideBySide == 0 || options.blockSize == 0 ||
      options.primeSize > options.dictionarySize ||
      options.dictionarySize > DictionarySizeOf(options.dictionaryProperty)) {
    return nullptr;
  }
  return std::unique_ptr<Lzma2Encoder>(new XzLzma2Encoder(options, sink, context));
}

}  // namespace qrv
