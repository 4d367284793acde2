// One solid raw LZMA2 stream, encoded on several cores: the input is cut into blocks that are
// encoded side by side, each with the data before it as its preset dictionary and no
// dictionary reset at its start, so that the blocks' chunks, put one after the other and ended
// by one end marker, decode front to back with one window. Behind this interface so that the
// encoder library can be swapped or left out of a build.
//
//   Lzma2Options o = Lzma2OptionsFor(level, totalBytes);
//   o.blocksSideBySide = Lzma2BlocksSideBySide(o, totalBytes, threads, memoryLimit);
//   std::unique_ptr<Lzma2Encoder> e = MakeLzma2Encoder(o, sink, &context);
//   e->Write(data, n) ... ; e->Finish();   // sink gets the stream in order; false stops it
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

namespace qrv {

struct Lzma2Options {
  uint32_t level = 6;               // liblzma's preset, 0..9
  uint32_t dictionarySize = 1 << 20;
  uint8_t dictionaryProperty = 0;   // the property byte that names dictionarySize
  unsigned blocksSideBySide = 1;    // blocks encoded at once
  uint32_t blockSize = 1 << 20;     // input bytes per block (the stream's last one is shorter)
  uint32_t primeSize = 0;           // bytes before a block given as its preset dictionary
  uint32_t niceLength = 0;          // the match finder's nice length; 0: the level's preset
  uint32_t textPrimeSize = ~0u;     // the primer of a block that looks like text (at most primeSize)
  // Runs work(context, 0) ... work(context, count - 1) at the same time and returns when all
  // have; null: one after the other on the calling thread.
  void (*run)(unsigned count, void (*work)(void* context, unsigned index), void* context) = nullptr;
};

// The default level: about as fast as 7-Zip's strongest setting on all cores; 9 is smaller.
constexpr uint32_t kDefaultLevel = 6;

// Options for a stream of `totalBytes` at `level` (0..9): the dictionary sized to the stream
// (at most 64 MiB), the blocks cut by the stream's length alone, one encoded at a time. How
// many are encoded at once changes no byte of the stream.
Lzma2Options Lzma2OptionsFor(uint32_t level, uint64_t totalBytes);

// The memory one block takes while it is encoded (its match finder, its share of the window,
// its output); UINT64_MAX where liblzma cannot tell.
uint64_t Lzma2MemoryPerBlock(const Lzma2Options& options);

// How many blocks to encode at once: one per thread, no more than the stream has and fit in
// `memoryLimit` bytes beside the primer (at least one, whatever the limit).
unsigned Lzma2BlocksSideBySide(const Lzma2Options& options, uint64_t totalBytes,
                               unsigned threads, uint64_t memoryLimit);

// Receives the stream's next bytes; false stops the encoding (Write and Finish then fail).
typedef bool (*Lzma2Sink)(void* context, const uint8_t* data, size_t n);

class Lzma2Encoder {
 public:
  virtual ~Lzma2Encoder() = default;
  virtual bool Write(const uint8_t* data, size_t n) = 0;
  // The rest of the blocks and the end marker.
  virtual bool Finish() = 0;
  // Whether Write or Finish failed for want of memory (not because the sink said stop).
  virtual bool OutOfMemory() const = 0;
};

// Null where this build has no encoder or the options are out of range.
std::unique_ptr<Lzma2Encoder> MakeLzma2Encoder(const Lzma2Options& options, Lzma2Sink sink,
                                               void* context);

// `n` bytes as one raw LZMA2 stream (preset 9, a window of the whole input, at least 4 KiB)
// into *out, when that comes out shorter than n; false, *out empty, when it does not (or the
// encoder has no memory): the caller keeps the bytes as they are.
bool CompressSmallLzma2(const uint8_t* data, size_t n, std::vector<uint8_t>* out);

}  // namespace qrv
