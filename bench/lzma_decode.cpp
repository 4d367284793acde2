// Decode speed of our LZMA2 decoder, natively, on a raw LZMA2 stream held in memory:
//
//   lzma_decode_bench STREAM DICT_SIZE RUNS [liblzma] [x86]
//
// prints one line per run: "<seconds> <output bytes> <crc32 of the output>"; with `liblzma`
// the same through liblzma's raw decoder, for reference; with `x86` the stream's bytes went
// through the x86 branch filter (one range, the whole stream), which is undone on the way
// (ours on a copy of each piece, as the extractor does; liblzma's in its filter chain).
// bench/lzma_decode.py drives it.
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "container/crc32.h"
#include "container/lzma2_decoder.h"
#include "container/x86_filter.h"

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Memory {
  const uint8_t* data;
  size_t size, pos;
};

bool ReadMemory(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  Memory* m = static_cast<Memory*>(context);
  size_t n = m->size - m->pos < capacity ? m->size - m->pos : capacity;
  memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  *got = uint32_t(n);
  return true;
}

// The output goes through CRC-32 as an extractor's would: the check is part of the decode.
bool Ours(const std::vector<uint8_t>& stream, std::vector<uint8_t>* window, bool x86,
          uint64_t* total, uint32_t* crc) {
  static qrv::Lzma2Decoder d;
  static uint8_t copy[(2u << 20) + qrv::kX86Held];  // a piece stays inside one chunk
  qrv::X86Stream f;
  qrv::X86StreamInit(&f, false);
  Memory m = {stream.data(), stream.size(), 0};
  qrv::Lzma2Init(&d, window->data(), uint32_t(window->size()), ReadMemory, &m);
  const uint8_t* piece;
  uint32_t n;
  qrv::LzmaStatus s;
  *total = 0;
  *crc = 0;
  while ((s = qrv::Lzma2DecodeSome(&d, &piece, &n)) == qrv::LzmaStatus::kOk) {
    *total += n;
    if (x86) n = qrv::X86StreamPiece(&f, piece, n, copy), piece = copy;
    *crc = qrv::Crc32Update(*crc, piece, n);
  }
  if (x86) *crc = qrv::Crc32Update(*crc, copy, qrv::X86StreamFlush(&f, copy));
  return s == qrv::LzmaStatus::kStreamEnd;
}

bool Liblzma(const std::vector<uint8_t>& stream, uint32_t dictSize, bool x86,
             std::vector<uint8_t>* buffer, uint64_t* total, uint32_t* crc) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = dictSize;
  lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  if (!x86) filters[0] = filters[1], filters[1] = filters[2];
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  s.next_in = stream.data();
  s.avail_in = stream.size();
  *total = 0;
  *crc = 0;
  lzma_ret r;
  do {
    s.next_out = buffer->data();
    s.avail_out = buffer->size();
    r = lzma_code(&s, LZMA_FINISH);
    size_t n = buffer->size() - s.avail_out;
    *crc = qrv::Crc32Update(*crc, buffer->data(), n);
    *total += n;
  } while (r == LZMA_OK);
  lzma_end(&s);
  return r == LZMA_STREAM_END;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s STREAM DICT_SIZE RUNS [liblzma] [x86]\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> stream;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) stream.insert(stream.end(), buf, buf + n);
  fclose(f);
  uint32_t dictSize = uint32_t(strtoul(argv[2], nullptr, 0));
  int runs = atoi(argv[3]);
  bool reference = false, x86 = false;
  for (int i = 4; i < argc; ++i) {
    reference |= strcmp(argv[i], "liblzma") == 0;
    x86 |= strcmp(argv[i], "x86") == 0;
  }
  // liblzma writes into 1 MiB pieces and keeps its own dictionary; ours decodes in place.
  std::vector<uint8_t> window(reference ? 1u << 20 : dictSize);
  for (int i = 0; i < runs; ++i) {
    uint64_t total;
    uint32_t crc;
    double t0 = Now();
    bool ok = reference ? Liblzma(stream, dictSize, x86, &window, &total, &crc)
                        : Ours(stream, &window, x86, &total, &crc);
    double t = Now() - t0;
    if (!ok) {
      fprintf(stderr, "decode failed\n");
      return 1;
    }
    printf("%.6f %llu %08x\n", t, static_cast<unsigned long long>(total), crc);
  }
  return 0;
}
