// The LZMA2 decoder against liblzma's raw LZMA2 encoder and decoder (random, compressible and
// empty data, presets, small dictionaries that wrap the window, streams of blocks primed with
// the data before them, stored chunks, damaged streams), and CRC-32 against zlib.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "container/crc32.h"
#include "container/lzma2_decoder.h"

namespace qrv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& c : b) c = uint8_t(rng());
  return b;
}

// Text-like data with repeats at every distance: words from a small vocabulary, numbers, and
// now and then a copy of an earlier stretch from far back.
Bytes CompressibleBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"archive ", "extract ", "folder ", "the ", "of ",
                                       "window ", "stream ", "0x7F ", "\n", "chunk ", "entry "};
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n + 64);
  while (b.size() < n) {
    uint32_t r = rng() % 100;
    if (r < 80) {
      const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      b.insert(b.end(), w, w + strlen(w));
    } else if (r < 90) {
      b.push_back(uint8_t(rng()));
    } else if (b.size() > 100) {
      size_t from = rng() % (b.size() - 50);
      size_t len = 3 + rng() % 300;
      for (size_t i = 0; i < len && from + i < b.size(); ++i) b.push_back(b[from + i]);
    }
  }
  b.resize(n);
  return b;
}

lzma_options_lzma Options(uint32_t preset, uint32_t dictSize) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, preset));
  if (dictSize) opt.dict_size = dictSize;
  return opt;
}

// A raw LZMA2 stream of data, ended by liblzma with its end marker 0x00.
Bytes Encode(const Bytes& data, lzma_options_lzma opt) {
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
  Bytes out(data.size() + data.size() / 16 + 1024);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

// liblzma's reading of a raw LZMA2 stream: true and the bytes when it decodes to its end.
bool ReferenceDecode(const Bytes& stream, uint32_t dictSize, Bytes* out) {
  lzma_options_lzma opt = Options(0, dictSize);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_decoder(&s, filters), LZMA_OK);
  out->clear();
  s.next_in = stream.data();
  s.avail_in = stream.size();
  uint8_t buf[1 << 16];
  lzma_ret r;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    r = lzma_code(&s, LZMA_FINISH);
    out->insert(out->end(), buf, buf + (sizeof buf - s.avail_out));
  } while (r == LZMA_OK && (s.avail_out == 0 || s.avail_in > 0));
  lzma_end(&s);
  return r == LZMA_STREAM_END;
}

// The compressed bytes handed out `step` at a time (fewer than asked at times), failing once
// `failAt` bytes have been delivered.
struct Source {
  const Bytes* data;
  size_t pos = 0;
  uint32_t step = 1u << 20;
  size_t failAt = SIZE_MAX;
};

bool ReadSource(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  Source* s = static_cast<Source*>(context);
  if (s->pos >= s->failAt) return false;
  size_t n = std::min<size_t>({capacity, s->step, s->data->size() - s->pos, s->failAt - s->pos});
  std::copy(s->data->begin() + s->pos, s->data->begin() + s->pos + n, buf);
  s->pos += n;
  *got = uint32_t(n);
  return true;
}

struct Decoded {
  LzmaStatus status;
  Bytes out;
};

// Our decoder over the whole stream; every piece is checked to follow the one before it in the
// circular window.
Decoded Decode(const Bytes& stream, uint32_t windowSize, uint32_t step = 1u << 20,
               size_t failAt = SIZE_MAX) {
  static Lzma2Decoder d;  // large: not on the stack
  Bytes window(windowSize);
  Source src{&stream, 0, step, failAt};
  Lzma2Init(&d, window.data(), windowSize, ReadSource, &src);
  Decoded r;
  const uint8_t* piece;
  uint32_t n;
  size_t expectAt = 0;
  while ((r.status = Lzma2DecodeSome(&d, &piece, &n)) == LzmaStatus::kOk) {
    EXPECT_GE(n, 1u);
    EXPECT_EQ(size_t(piece - window.data()), expectAt % windowSize);
    EXPECT_LE(size_t(piece - window.data()) + n, windowSize);
    if (n == 0 || size_t(piece - window.data()) + n > windowSize) break;
    r.out.insert(r.out.end(), piece, piece + n);
    expectAt += n;
    if (r.out.size() > (64u << 20)) break;
  }
  EXPECT_EQ(n, 0u);
  const uint8_t* again;
  EXPECT_EQ(Lzma2DecodeSome(&d, &again, &n), r.status) << "a final status is kept";
  return r;
}

TEST(Crc32, CheckValueAndZlibOnRandomPieces) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32Update(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, check, 0), 0u);
  Bytes data = RandomBytes(100000, 1);
  std::mt19937 rng(2);
  for (int round = 0; round < 200; ++round) {
    size_t len = rng() % 3000, at = rng() % (data.size() - len);
    size_t cut = len ? rng() % len : 0;
    uint32_t ours = Crc32Update(Crc32Update(0, data.data() + at, cut), data.data() + at + cut,
                                len - cut);
    EXPECT_EQ(ours, uint32_t(crc32(0, data.data() + at, uInt(len)))) << at << " " << len;
  }
  EXPECT_EQ(Crc32Update(0, data.data(), data.size()),
            uint32_t(crc32(0, data.data(), uInt(data.size()))));
}

TEST(Lzma2, DictionarySizeOfEveryPropertyByte) {
  for (uint32_t prop = 0; prop < 40; ++prop) {
    uint32_t size = Lzma2DictionarySize(uint8_t(prop));
    // liblzma names the same byte for that size.
    lzma_options_lzma opt = Options(0, size);
    lzma_filter f = {LZMA_FILTER_LZMA2, &opt};
    uint8_t byte = 0xFF;
    ASSERT_EQ(lzma_properties_encode(&f, &byte), LZMA_OK);
    EXPECT_EQ(byte, prop) << size;
  }
  EXPECT_EQ(Lzma2DictionarySize(0), 4096u);
  EXPECT_EQ(Lzma2DictionarySize(40), 0xFFFFFFFFu);
  EXPECT_EQ(Lzma2DictionarySize(41), 0u);
  EXPECT_EQ(Lzma2DictionarySize(255), 0u);
}

struct RoundTrip {
  const char* name;
  size_t size;
  bool random;
  uint32_t preset;
  uint32_t dictSize;    // 0: the preset's
  uint32_t windowSize;  // 0: the dictionary's
  uint32_t step;        // compressed bytes per callback
};

TEST(Lzma2, DecodesWhatLiblzmaEncodes) {
  const RoundTrip kCases[] = {
      {"empty", 0, false, 6, 0, 4096, 1u << 20},
      {"one byte", 1, false, 6, 0, 1, 1},
      {"random, stored chunks", 3u << 20, true, 6, 1u << 20, 0, 1u << 20},
      {"text preset 0", 3u << 20, false, 0, 0, 0, 65536},
      {"text preset 6", 3u << 20, false, 6, 0, 0, 4093},
      {"text preset 9e", 1u << 20, false, 9 | LZMA_PRESET_EXTREME, 0, 0, 1u << 20},
      {"text lc0 lp2 pb0 window wraps", 1u << 20, false, 6, 4096, 4096 + 7, 1u << 20},
      {"text window wraps many times", 2u << 20, false, 1, 64u << 10, 64u << 10, 777},
      {"text, one-byte reads", 200000, false, 6, 0, 0, 1},
      {"ends exactly at the dictionary's size", 1u << 20, false, 6, 1u << 20, 1u << 20, 65536},
      {"twice the dictionary", 2u << 20, false, 6, 1u << 20, 1u << 20, 65536},
      {"window only as large as the output", 300000, false, 9, 0, 300000, 65536},
  };
  for (const RoundTrip& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.random ? RandomBytes(c.size, 7) : CompressibleBytes(c.size, 8);
    lzma_options_lzma opt = Options(c.preset, c.dictSize);
    if (std::string(c.name).find("lc0 lp2 pb0") != std::string::npos) {
      opt.lc = 0;
      opt.lp = 2;
      opt.pb = 0;
    }
    Bytes stream = Encode(data, opt);
    Bytes reference;
    ASSERT_TRUE(ReferenceDecode(stream, opt.dict_size, &reference));
    ASSERT_EQ(reference, data);
    Decoded ours = Decode(stream, c.windowSize ? c.windowSize : opt.dict_size, c.step);
    EXPECT_EQ(ours.status, LzmaStatus::kStreamEnd);
    EXPECT_TRUE(ours.out == data) << ours.out.size() << " of " << data.size();
  }
}

// Blocks encoded each on its own, each primed with up to `prime` bytes before it, the end
// markers taken off and one put at the end: one stream that decodes front to back.
Bytes PrimedBlocks(const Bytes& data, size_t blockSize, size_t prime, uint32_t preset,
                   uint32_t dictSize, std::vector<uint8_t>* firstControls) {
  Bytes stream;
  for (size_t at = 0; at < data.size(); at += blockSize) {
    size_t n = std::min(blockSize, data.size() - at);
    size_t p = std::min(prime, at);
    lzma_options_lzma opt = Options(preset, dictSize);
    opt.preset_dict = p ? data.data() + at - p : nullptr;
    opt.preset_dict_size = uint32_t(p);
    Bytes block = Encode(Bytes(data.begin() + at, data.begin() + at + n), opt);
    EXPECT_EQ(block.back(), 0x00);  // liblzma ends a raw stream with the end marker
    block.pop_back();
    firstControls->push_back(block[0]);
    stream.insert(stream.end(), block.begin(), block.end());
  }
  stream.push_back(0x00);
  return stream;
}

TEST(Lzma2, DecodesBlocksPrimedWithTheDataBeforeThem) {
  struct Case {
    const char* name;
    size_t size, block, prime;
    bool random;
    uint32_t dictSize, windowSize;
  };
  const Case kCases[] = {
      {"four blocks primed with all before", 4u << 20, 1u << 20, 4u << 20, false, 4u << 20,
       4u << 20},
      {"primed with 256 KiB, window wraps", 3u << 20, 1u << 20, 256u << 10, false, 1u << 20,
       1u << 20},
      {"blocks of odd length", 1000003, 250001, 1u << 20, false, 1u << 20, 1u << 20},
      {"random blocks: stored chunks without reset", 2u << 20, 1u << 19, 1u << 19, true,
       1u << 20, 1u << 20},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.random ? RandomBytes(c.size, 3) : CompressibleBytes(c.size, 4);
    std::vector<uint8_t> controls;
    Bytes stream = PrimedBlocks(data, c.block, c.prime, 6, c.dictSize, &controls);
    ASSERT_GE(controls.size(), 2u);
    // The first block resets the dictionary; the primed ones do not.
    EXPECT_TRUE(controls[0] == 0x01 || controls[0] >= 0xE0) << int(controls[0]);
    for (size_t i = 1; i < controls.size(); ++i)
      EXPECT_TRUE(controls[i] == 0x02 || (controls[i] >= 0x80 && controls[i] < 0xE0))
          << i << ": " << int(controls[i]);
    Bytes reference;
    ASSERT_TRUE(ReferenceDecode(stream, c.dictSize, &reference));
    ASSERT_TRUE(reference == data);
    Decoded ours = Decode(stream, c.windowSize, 65536);
    EXPECT_EQ(ours.status, LzmaStatus::kStreamEnd);
    EXPECT_TRUE(ours.out == data);
  }
}

Bytes Stored(uint8_t control, const std::string& text) {
  Bytes b = {control, uint8_t((text.size() - 1) >> 8), uint8_t(text.size() - 1)};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

TEST(Lzma2, StoredChunksAndTheEndMarker) {
  Bytes stream = Stored(0x01, "hello, ");
  Bytes second = Stored(0x02, "world");
  stream.insert(stream.end(), second.begin(), second.end());
  stream.push_back(0x00);
  stream.push_back(0x42);  // after the end marker: not ours to read
  Decoded ours = Decode(stream, 8);  // the window wraps inside the second chunk
  EXPECT_EQ(ours.status, LzmaStatus::kStreamEnd);
  EXPECT_EQ(std::string(ours.out.begin(), ours.out.end()), "hello, world");
  Decoded empty = Decode(Bytes{0x00}, 16);
  EXPECT_EQ(empty.status, LzmaStatus::kStreamEnd);
  EXPECT_TRUE(empty.out.empty());
}

// A small good stream for the damage tables: literals, matches, reps, two LZMA chunks.
Bytes SmallStream(Bytes* data) {
  *data = CompressibleBytes(70000, 11);
  return Encode(*data, Options(6, 1u << 16));
}

TEST(Lzma2, EveryTruncationIsCorrupt) {
  Bytes data;
  Bytes stream = SmallStream(&data);
  for (size_t n = 0; n < stream.size(); n += (n < 64 || stream.size() - n < 64) ? 1 : 97) {
    Decoded ours = Decode(Bytes(stream.begin(), stream.begin() + n), 1u << 16, 4096);
    ASSERT_EQ(ours.status, LzmaStatus::kCorrupt) << "cut at " << n;
    ASSERT_TRUE(std::equal(ours.out.begin(), ours.out.end(), data.begin())) << "cut at " << n;
  }
}

TEST(Lzma2, FlippedBytesAgreeWithLiblzma) {
  Bytes data;
  Bytes stream = SmallStream(&data);
  std::mt19937 rng(5);
  int corrupt = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes bad = stream;
    size_t at = round < 64 ? size_t(round) : rng() % bad.size();
    bad[at] ^= uint8_t(1u << (rng() % 8));
    Bytes reference;
    bool ok = ReferenceDecode(bad, 1u << 16, &reference);
    Decoded ours = Decode(bad, 1u << 16, 4096);
    if (ours.status == LzmaStatus::kCorrupt) ++corrupt;
    ASSERT_EQ(ours.status, ok ? LzmaStatus::kStreamEnd : LzmaStatus::kCorrupt) << "byte " << at;
    if (ok) ASSERT_TRUE(ours.out == reference) << "byte " << at;
  }
  EXPECT_GT(corrupt, 300);
}

TEST(Lzma2, DamagedHeadersAndDistances) {
  Bytes data;
  Bytes good = SmallStream(&data);
  ASSERT_EQ(good[0] & 0xE0, 0xE0);
  Bytes stored = Stored(0x01, "abc");
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  // An LZMA chunk with its reset bits changed: the properties byte goes with the 6-byte header.
  auto reset = [](Bytes b, uint8_t control) {
    if ((b[0] & 0xC0) == 0xC0 && control < 0xC0) b.erase(b.begin() + 5);
    b[0] = uint8_t(control | (b[0] & 0x1F));
    return b;
  };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The same stream's second half alone, primed: its matches reach into data it does not have.
  std::vector<uint8_t> controls;
  Bytes primed = PrimedBlocks(data, 35000, 35000, 6, 1u << 16, &controls);
  size_t firstBlock = Encode(Bytes(data.begin(), data.begin() + 35000), Options(6, 1u << 16)).size() - 1;
  Bytes secondAlone(primed.begin() + firstBlock, primed.end());
  ASSERT_EQ(secondAlone[0] & 0xE0, 0xC0);

  // good's one LZMA chunk, and a dictionary reset to sixteen zero bytes (the same position
  // and previous byte as at the start).
  ASSERT_EQ(size_t(6 + (good[3] << 8 | good[4]) + 1 + 1), good.size());
  Bytes chunk(good.begin(), good.end() - 1);
  Bytes zeros = Stored(0x01, std::string(16, '\0'));

  struct Case {
    const char* name;
    Bytes stream;
    uint32_t window;
  };
  const Case kCases[] = {
      {"control 0x03", Bytes{0x03, 0, 0, 'a'}, 16},
      {"control 0x7F", Bytes{0x7F, 0, 0, 'a'}, 16},
      {"first chunk stored without dictionary reset", with(stored, 0, 0x02), 16},
      {"first chunk LZMA without dictionary reset 0x80", reset(good, 0x80), 1u << 16},
      {"first chunk LZMA without dictionary reset 0xA0", reset(good, 0xA0), 1u << 16},
      {"first chunk LZMA without dictionary reset 0xC0", reset(good, 0xC0), 1u << 16},
      {"primed block alone", secondAlone, 1u << 16},
      {"primed block with its dictionary reset: distances before the data",
       with(secondAlone, 0, uint8_t(secondAlone[0] | 0xE0)), 1u << 16},
      {"LZMA chunk without properties after a stored one", cat(stored, reset(good, 0xA0)),
       1u << 16},
      {"LZMA chunk without state reset after a dictionary reset",
       cat(cat(cat(chunk, zeros), reset(chunk, 0x80)), Bytes{0}), 1u << 16},
      {"properties 225", with(good, 5, 225), 1u << 16},
      {"properties 255", with(good, 5, 255), 1u << 16},
      {"lc 4 lp 1", with(good, 5, 4 + 9 * 1), 1u << 16},
      {"lc 1 lp 4", with(good, 5, 1 + 9 * 4), 1u << 16},
      {"range coder's first byte not 0", with(good, 6, 1), 1u << 16},
      {"packed size below 5", with(with(good, 3, 0), 4, 3), 1u << 16},
      {"window smaller than the distances", good, 4096},
      {"no end marker", Bytes(good.begin(), good.end() - 1), 1u << 16},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Decoded ours = Decode(c.stream, c.window);
    EXPECT_EQ(ours.status, LzmaStatus::kCorrupt);
  }
  // The rows above fail for their own fault: the same streams made good decode.
  EXPECT_EQ(Decode(cat(stored, Bytes{0}), 16).status, LzmaStatus::kStreamEnd);
  EXPECT_EQ(Decode(good, 1u << 16).status, LzmaStatus::kStreamEnd);
  EXPECT_EQ(Decode(primed, 1u << 16).status, LzmaStatus::kStreamEnd);
  EXPECT_TRUE(Decode(primed, 1u << 16).out == data);
  EXPECT_EQ(Decode(cat(stored, good), 1u << 16).status, LzmaStatus::kStreamEnd);
  Decoded again = Decode(cat(cat(cat(chunk, zeros), reset(chunk, 0xA0)), Bytes{0}), 1u << 16);
  EXPECT_EQ(again.status, LzmaStatus::kStreamEnd);
  EXPECT_EQ(again.out.size(), 2 * data.size() + 16);
}

TEST(Lzma2, ReadFailureIsReportedAndKept) {
  Bytes data;
  Bytes stream = SmallStream(&data);
  for (size_t failAt : {size_t(0), size_t(1), size_t(6), stream.size() / 2, stream.size() - 1}) {
    Decoded ours = Decode(stream, 1u << 16, 1000, failAt);
    EXPECT_EQ(ours.status, LzmaStatus::kReadFailed) << failAt;
  }
}

}  // namespace
}  // namespace qrv
