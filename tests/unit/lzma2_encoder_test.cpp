// The block encoder's choice of model per block: text blocks and program blocks of one stream
// get their own lc/lp/pb, and the stream still decodes front to back with one window (ours
// and liblzma's decoder).
#include <gtest/gtest.h>
#include <lzma.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "container/format2_writer.h"
#include "container/lzma2_decoder.h"
#include "pack/lzma2_encoder.h"
#include "pack/lzma2_encoder_repeats.h"

namespace qrv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Source text of this repository, about `n` bytes of it.
Bytes SourceText(size_t n) {
  Bytes text;
  for (const char* part : {"container", "pack", "cli", "docs", "extractor", "ui"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(QRV_SOURCE_DIR) / part))
      if (e.is_regular_file() && e.path().extension() != ".bmp" && e.path().extension() != ".ico")
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      Bytes b = ReadAll(f);
      text.insert(text.end(), b.begin(), b.end());
      if (text.size() >= n) return Bytes(text.begin(), text.begin() + long(n));
    }
  }
  return text;
}

bool Collect(void* context, const uint8_t* data, size_t n) {
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), data, data + n);
  return true;
}

// The properties byte of every LZMA chunk that sets them, in stream order.
std::vector<uint8_t> PropertiesOfChunks(const Bytes& s) {
  std::vector<uint8_t> props;
  for (size_t at = 0; at < s.size() && s[at] != 0;) {
    const uint8_t control = s[at];
    if (control < 0x80) {  // stored: control, size - 1
      at += 3 + ((size_t(s[at + 1]) << 8 | s[at + 2]) + 1);
      continue;
    }
    const size_t packed = (size_t(s[at + 3]) << 8 | s[at + 4]) + 1;
    if (control >= 0xC0) props.push_back(s[at + 5]);
    at += (control >= 0xC0 ? 6 : 5) + packed;
  }
  return props;
}

struct Source {
  const Bytes* s;
  size_t at;
};
bool Pull(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  Source* src = static_cast<Source*>(context);
  const size_t n = std::min<size_t>(capacity, src->s->size() - src->at);
  std::copy(src->s->begin() + long(src->at), src->s->begin() + long(src->at + n), buf);
  src->at += n;
  *got = uint32_t(n);
  return true;
}

// The stream through our decoder (window of `window` bytes), and through liblzma's; each also
// tells whether it read the stream to its last byte.
Bytes OurDecode(const Bytes& stream, size_t window, bool* whole) {
  static Lzma2Decoder d;
  Bytes room(window);
  Source src = {&stream, 0};
  Lzma2Init(&d, room.data(), uint32_t(room.size()), Pull, &src);
  Bytes out;
  const uint8_t* piece;
  uint32_t n;
  LzmaStatus s;
  while ((s = Lzma2DecodeSome(&d, &piece, &n)) == LzmaStatus::kOk) out.insert(out.end(), piece, piece + n);
  *whole = s == LzmaStatus::kStreamEnd && src.at == stream.size();
  return out;
}

Bytes LiblzmaDecode(const Bytes& stream, size_t window, size_t most, bool* whole) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, 0));
  opt.dict_size = uint32_t(window);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(most + 16);
  size_t inPos = 0, outPos = 0;
  *whole = lzma_raw_buffer_decode(filters, nullptr, stream.data(), &inPos, stream.size(),
                                  out.data(), &outPos, out.size()) == LZMA_OK &&
           inPos == stream.size();
  out.resize(outPos);
  return out;
}

// Both decoders give `want` from the stream and read it to its end.
void ExpectBothDecode(const Bytes& stream, const Bytes& want) {
  bool whole = false;
  EXPECT_TRUE(OurDecode(stream, want.size(), &whole) == want);
  EXPECT_TRUE(whole);
  EXPECT_TRUE(LiblzmaDecode(stream, want.size(), want.size(), &whole) == want);
  EXPECT_TRUE(whole);
}

TEST(Lzma2Encoder, TextAndProgramBlocksEachGetTheirModelAndTheStreamDecodes) {
  constexpr uint32_t kBlock = 256u << 10;
  const Bytes text = SourceText(2 * kBlock);
  const Bytes code = ReadAll("/proc/self/exe");
  ASSERT_EQ(text.size(), 2 * kBlock);
  ASSERT_GE(code.size(), 2 * kBlock);
  // text, text, program, program, then text again primed with the program code before it
  Bytes data(text.begin(), text.end());
  data.insert(data.end(), code.begin(), code.begin() + 2 * kBlock);
  data.insert(data.end(), text.begin(), text.begin() + kBlock / 2);

  for (uint32_t level : {1u, 6u}) {
    SCOPED_TRACE(level);
    Lzma2Options o = Lzma2OptionsFor(level, data.size());
    o.blockSize = kBlock;
    o.primeSize = kBlock;
    Bytes stream;
    std::unique_ptr<Lzma2Encoder> e = MakeLzma2Encoder(o, Collect, &stream);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->Write(data.data(), data.size()));
    ASSERT_TRUE(e->Finish());

    // (pb * 5 + lp) * 9 + lc: text lc 4 lp 0 pb 0; program code lc 3 lp 0 pb 1.
    const uint8_t kText = 4, kCode = (1 * 5 + 0) * 9 + 3;
    const std::vector<uint8_t> want = {kText, kText, kCode, kCode, kText};
    EXPECT_EQ(PropertiesOfChunks(stream), want);

    bool whole = false;
    EXPECT_TRUE(OurDecode(stream, o.dictionarySize, &whole) == data);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(LiblzmaDecode(stream, o.dictionarySize, data.size(), &whole) == data);
    EXPECT_TRUE(whole);
  }
}

// The payload of every uncompressed chunk, and the control byte of the stream's first chunk.
size_t StoredBytes(const Bytes& s, uint8_t* firstControl) {
  size_t stored = 0;
  *firstControl = s.empty() ? 0 : s[0];
  for (size_t at = 0; at < s.size() && s[at] != 0;) {
    if (s[at] < 0x80) {
      const size_t n = (size_t(s[at + 1]) << 8 | s[at + 2]) + 1;
      stored += n;
      at += 3 + n;
    } else {
      at += (s[at] >= 0xC0 ? 6 : 5) + ((size_t(s[at + 3]) << 8 | s[at + 4]) + 1);
    }
  }
  return stored;
}

// A block of already-compressed bytes (here noise) goes into the stream as it is, in
// uncompressed chunks (the stream's first with a dictionary reset), but for its repeats of
// bytes before it (in the block or its primer), which become matches; the blocks after it are
// encoded on, primed with it; a block with a stretch that compresses is encoded.
TEST(Lzma2Encoder, BlocksThatDoNotCompressAreStoredAndTheStreamGoesOn) {
  constexpr uint32_t kBlock = 256u << 10;
  const Bytes text = SourceText(kBlock);
  std::mt19937 rng(7);
  Bytes noise(kBlock);
  for (uint8_t& c : noise) c = uint8_t(rng());
  Bytes half = noise;  // noise, its second half text: compresses
  std::copy(text.begin(), text.begin() + kBlock / 2, half.begin() + kBlock / 2);
  Bytes echo = noise;  // noise, its last quarter a repeat of its first
  std::copy(noise.begin(), noise.begin() + kBlock / 4, echo.begin() + 3 * kBlock / 4);
  Bytes skewed(kBlock);  // noise of 220 byte values, 7.8 bits per byte, as in packed pictures
  for (uint8_t& c : skewed) c = uint8_t(rng() % 220);
  constexpr size_t kAny = SIZE_MAX;
  const struct {
    const char* what;
    std::vector<const Bytes*> blocks;
    size_t stored;  // at least, in uncompressed chunks
    size_t most;    // at most
    uint8_t first;  // the first chunk's kind: 0x01 stored with a dictionary reset, 0xE0 LZMA with one
    size_t longest; // the stream's length at most
  } rows[] = {
      {"noise first", {&noise, &text}, kBlock, kBlock, 0x01, kAny},
      {"noise between text", {&text, &noise, &text}, kBlock, kBlock, 0xE0, kAny},
      {"noise twice, the second a repeat from the primer", {&noise, &noise}, kBlock, kBlock, 0x01,
       kBlock + 4096},
      {"noise with a repeat of itself", {&echo}, 3 * kBlock / 4, 3 * kBlock / 4, 0x01,
       3 * kBlock / 4 + 4096},
      {"noise of 7.8 bits per byte", {&skewed}, kBlock, kBlock, 0x01, kAny},
      {"half noise, half text", {&half, &text}, 0, kBlock / 2 + 65536, 0x01, kAny},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes data;
    for (const Bytes* b : row.blocks) data.insert(data.end(), b->begin(), b->end());
    Lzma2Options o = Lzma2OptionsFor(6, data.size());
    o.blockSize = kBlock;
    o.primeSize = kBlock;
    o.blocksSideBySide = 2;
    Bytes stream;
    std::unique_ptr<Lzma2Encoder> e = MakeLzma2Encoder(o, Collect, &stream);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->Write(data.data(), data.size()));
    ASSERT_TRUE(e->Finish());
    uint8_t first = 0;
    const size_t stored = StoredBytes(stream, &first);
    EXPECT_GE(stored, row.stored);
    EXPECT_LE(stored, row.most);
    EXPECT_EQ(first < 0x80 ? first : first & 0xE0, row.first);
    EXPECT_LE(stream.size(), row.longest);
    bool whole = false;
    EXPECT_TRUE(OurDecode(stream, o.dictionarySize, &whole) == data);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(LiblzmaDecode(stream, o.dictionarySize, data.size(), &whole) == data);
    EXPECT_TRUE(whole);
  }
}

// A repeat chunk after stored bytes: every distance slot's kind (the first four alone, the
// reverse trees up to 127, direct and align bits beyond), lengths at the length coder's
// borders and across the 273-byte matches, the source overlapping what it writes; decoded by
// ours and by liblzma to the bytes it repeats.
TEST(Lzma2Encoder, RepeatChunksDecodeToTheBytesTheyRepeat) {
  std::mt19937 rng(11);
  Bytes before(3u << 20);
  for (uint8_t& c : before) c = uint8_t(rng());
  const struct {
    uint32_t distance, length;
  } rows[] = {{1, 2},     {2, 9},     {4, 17},    {5, 18},         {6, 273},  {128, 274},
              {129, 275}, {200, 546}, {4097, 300}, {1u << 20, 1000}, {3u << 20, 70000},
              {3, 1u << 21}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.distance << " " << row.length);
    Bytes stream(StoredChunksLength(before.size()));
    PutStoredChunks(before.data(), before.size(), stream.data());
    stream[0] = 0x01;
    stream.pop_back();
    PutRepeatChunk(row.distance, row.length, &stream);
    stream.push_back(0);
    Bytes want = before;
    for (uint32_t i = 0; i < row.length; ++i) want.push_back(want[want.size() - row.distance]);
    ExpectBothDecode(stream, want);
  }
}

// A repeat longer than one chunk holds is cut into chunks of at most 2 MiB, none of one byte
// (here 64 KiB of noise, then that noise again and again for 4 MiB and one byte).
TEST(Lzma2Encoder, LongRepeatsTakeSeveralChunks) {
  std::mt19937 rng(13);
  Bytes data(65536 + (4u << 20) + 1);
  for (size_t i = 0; i < data.size(); ++i) data[i] = i < 65536 ? uint8_t(rng()) : data[i - 65536];
  Bytes stream;
  PutStoredWithRepeats(data.data(), data.size(), 0, true, &stream);
  stream.push_back(0);
  uint8_t first = 0;
  EXPECT_EQ(StoredBytes(stream, &first), 65536u);
  EXPECT_EQ(first, 0x01);
  EXPECT_LE(stream.size(), 65536u + 4096);
  ExpectBothDecode(stream, data);
}

// What the build stores its directory's CRC column with: a compressed stream carried on by
// uncompressed chunks of bytes learnt later, over several chunks where they pass 64 KiB.
TEST(Lzma2Encoder, StoredChunksCarryACompressedStreamOn) {
  const Bytes head = SourceText(200000);
  std::mt19937 rng(5);
  for (size_t n : {size_t(1), size_t(65536), size_t(65537), size_t(140000)}) {
    SCOPED_TRACE(n);
    Bytes tail(n);
    for (uint8_t& c : tail) c = uint8_t(rng());
    Bytes stream;
    ASSERT_TRUE(CompressSmallLzma2(head.data(), head.size(), &stream));
    ASSERT_EQ(stream.back(), 0);
    stream.pop_back();
    const size_t at = stream.size();
    stream.resize(at + StoredChunksLength(n));
    PutStoredChunks(tail.data(), n, stream.data() + at);
    EXPECT_EQ(StoredChunksLength(n), n + 3 * ((n + 65535) / 65536) + 1);
    Bytes want = head;
    want.insert(want.end(), tail.begin(), tail.end());

    bool whole = false;
    EXPECT_TRUE(OurDecode(stream, want.size(), &whole) == want);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(LiblzmaDecode(stream, want.size(), want.size(), &whole) == want);
    EXPECT_TRUE(whole);
  }
}

}  // namespace
}  // namespace qrv
