// The LZMA2 decoder on any bytes: pieces stay inside the window and follow each other, it ends,
// and how the input is cut into reads changes nothing of what it decodes or decides.
// Input: two bytes of window size (1..65536), then the stream.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "container/crc32.h"
#include "container/lzma2_decoder.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

struct Source {
  const uint8_t* data;
  size_t size, pos;
  uint32_t step;
};

bool Read(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  Source* s = static_cast<Source*>(context);
  size_t n = s->size - s->pos;
  if (n > capacity) n = capacity;
  if (n > s->step) n = s->step;
  memcpy(buf, s->data + s->pos, n);
  s->pos += n;
  *got = uint32_t(n);
  return true;
}

struct Outcome {
  qrv::LzmaStatus status;
  uint64_t total;
  uint32_t crc;
};

constexpr uint64_t kMaxOutput = 8u << 20;  // enough to cover every path; keeps runs short

Outcome Decode(const uint8_t* data, size_t size, uint32_t windowSize, uint32_t step) {
  static qrv::Lzma2Decoder d;
  static uint8_t window[1 << 16];
  Source src = {data, size, 0, step};
  qrv::Lzma2Init(&d, window, windowSize, Read, &src);
  Outcome o = {qrv::LzmaStatus::kOk, 0, 0};
  const uint8_t* piece;
  uint32_t n;
  uint32_t at = 0;
  while ((o.status = qrv::Lzma2DecodeSome(&d, &piece, &n)) == qrv::LzmaStatus::kOk) {
    Require(n >= 1);
    Require(piece == window + at);
    Require(n <= windowSize - at);
    o.crc = qrv::Crc32Update(o.crc, piece, n);
    o.total += n;
    at += n;
    if (at == windowSize) at = 0;
    if (o.total > kMaxOutput) return o;
  }
  Require(n == 0);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t windowSize = 1 + (data[0] | uint32_t{data[1]} << 8);
  Outcome whole = Decode(data + 2, size - 2, windowSize, 1u << 20);
  Outcome bytewise = Decode(data + 2, size - 2, windowSize, 1);
  Require(whole.status != qrv::LzmaStatus::kReadFailed);
  if (whole.total <= kMaxOutput) {
    Require(whole.status == bytewise.status);
    Require(whole.total == bytewise.total && whole.crc == bytewise.crc);
  }
  return 0;
}
