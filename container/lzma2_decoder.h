// Decoder of a raw LZMA2 stream (a sequence of chunks ending with the control byte 0x00). No
// exceptions, no allocation, no C++ library, no OS calls: the stub links it as it is. The
// compressed bytes come through a pull callback; the decoded bytes land in the caller's window,
// which is also the dictionary.
//
//   Lzma2Decoder* d = ...;                 // about 94 KiB of state: static, heap or a big stack
//   Lzma2Init(d, window, windowSize, ReadMore, &source);
//   const uint8_t* piece; uint32_t n;
//   LzmaStatus s;
//   while ((s = Lzma2DecodeSome(d, &piece, &n)) == LzmaStatus::kOk) {
//     ... consume piece[0..n) (valid until the next call) ...
//   }
//   if (s != LzmaStatus::kStreamEnd) ... damaged or unreadable ...
//
// The window is circular: a piece ends at the window's end, and the next continues at its start.
// A piece never crosses a chunk boundary, and holds at most kLzma2MaxPiece bytes (and at most
// windowSize), so that its copy fits a small buffer.
// windowSize must be at least the stream's dictionary size, or at least the whole output when
// that is smaller; a distance reaching before the decoded data or beyond the window is kCorrupt.
// The chunk rules: the first chunk resets the dictionary; the first LZMA chunk after a
// dictionary reset sets lc/lp/pb (control 0xC0 and up), as liblzma's decoder demands too.
//
// Memory: the window, and this struct (about 94 KiB: the input buffer holds one whole chunk).
// The host build decodes every bit inline; a build for size (-Os/-Oz) keeps the bit decoder a
// function: about 3 KiB of i686 code, some 1.4x slower than the same file built -O2 (6.5 KiB).
// The decoder stops at the end marker and reads no byte after it in the stream's terms (it may
// have pulled later bytes from the callback into its input buffer: trailing bytes are the
// caller's concern).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qrv {

enum class LzmaStatus : uint8_t { kOk, kStreamEnd, kCorrupt, kReadFailed };

// Size of the dictionary that the LZMA2 property byte (0..40) names; 0 for a bad byte.
// 40 names 4 GiB - 1.
uint32_t Lzma2DictionarySize(uint8_t prop);

// Pulls compressed bytes: fills buf with up to `capacity` bytes, *got = 0 at the end of the input;
// false on a read failure.
typedef bool (*Lzma2InputFn)(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got);

// Largest compressed payload of one chunk, and its longest header (control, unpacked size,
// packed size, properties).
constexpr uint32_t kLzma2MaxPackedChunk = 1u << 16;
// The most bytes one call gives.
constexpr uint32_t kLzma2MaxPiece = 1u << 16;
constexpr uint32_t kLzma2MaxChunkHeader = 6;
// The input buffer holds one whole chunk, header included; the slack behind it lets the range
// decoder run a symbol past a damaged chunk's end without a check per byte (a symbol takes at
// most 48 bytes) and still read inside the buffer.
constexpr uint32_t kLzma2InputCapacity = kLzma2MaxPackedChunk + kLzma2MaxChunkHeader;
constexpr uint32_t kLzma2InputSlack = 64;
// Probabilities: the fixed models, then literal coders for lc + lp <= 4.
constexpr uint32_t kLzma2LiteralProbs = 0x300u << 4;
constexpr uint32_t kLzma2FixedProbs = 1847;
constexpr uint32_t kLzma2Probs = kLzma2FixedProbs + kLzma2LiteralProbs;

// Every piece of state inline; the fields are the decoder's own.
struct Lzma2Decoder {
  // The caller's window and the input source.
  uint8_t* window;
  uint32_t windowSize;
  Lzma2InputFn input;
  void* context;

  uint32_t windowPos;     // where the next byte goes, 0..windowSize-1
  uint32_t dictFull;      // bytes behind windowPos a distance may reach (<= windowSize)
  uint32_t position;      // bytes since the last dictionary reset (its low bits pick the models)

  // Current chunk: unpacked bytes still to produce, its kind, the pending tail of a match that
  // met the window's end.
  uint32_t chunkLeft;
  uint32_t matchLeft;
  uint8_t chunkKind;      // 0 between chunks, 1 uncompressed, 2 LZMA
  uint8_t needDictReset;  // the first chunk must reset the dictionary
  uint8_t needProps;      // the first LZMA chunk after a dictionary reset must set lc/lp/pb
  uint8_t status;         // a LzmaStatus: kOk until the end marker or a failure, then kept

  // LZMA model parameters and state.
  uint8_t lc, lp, pb;
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;  // distances minus one
  uint32_t range, code;

  // Input: bytes [inPos, inEnd) of inBuf are unread; chunkEnd is the end of the current chunk's
  // payload while one is being decoded. inputEnded once the callback reported the end.
  uint32_t inPos, inEnd, chunkEnd;
  uint8_t inputEnded;
  uint8_t inBuf[kLzma2InputCapacity + kLzma2InputSlack];

  uint16_t probs[kLzma2Probs];
};

// window: the caller's buffer of windowSize bytes (>= the stream's dictionary size, or >= the
// whole output when that is smaller); the decoder never allocates. With no window (null or 0
// bytes) every call returns kCorrupt.
void Lzma2Init(Lzma2Decoder* d, uint8_t* window, uint32_t windowSize, Lzma2InputFn input,
               void* ctx);

// Decodes the next piece: on kOk, *out/*outSize are newly decoded bytes inside the window (at
// least 1 byte, contiguous, valid until the next call); kStreamEnd after the end marker (0x00)
// with *outSize = 0; kCorrupt for any malformed input (never reads or writes outside its
// buffers, never loops forever); kReadFailed when the input callback failed. After kStreamEnd,
// kCorrupt or kReadFailed every further call returns the same status.
LzmaStatus Lzma2DecodeSome(Lzma2Decoder* d, const uint8_t** out, uint32_t* outSize);

}  // namespace qrv
