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

#include "container/lzma2_decoder.h"
#include "pack/lzma2_encoder.h"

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
    Lzma2Options o = Lzma2OptionsFor(level, data.size(), 1);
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

    static Lzma2Decoder d;
    Bytes window(o.dictionarySize);
    Source src = {&stream, 0};
    Lzma2Init(&d, window.data(), uint32_t(window.size()), Pull, &src);
    Bytes out;
    const uint8_t* piece;
    uint32_t n;
    LzmaStatus s;
    while ((s = Lzma2DecodeSome(&d, &piece, &n)) == LzmaStatus::kOk) out.insert(out.end(), piece, piece + n);
    EXPECT_EQ(s, LzmaStatus::kStreamEnd);
    EXPECT_TRUE(out == data);

    lzma_options_lzma opt;
    ASSERT_FALSE(lzma_lzma_preset(&opt, 0));
    opt.dict_size = o.dictionarySize;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes reference(data.size() + 16);
    size_t inPos = 0, outPos = 0;
    EXPECT_EQ(lzma_raw_buffer_decode(filters, nullptr, stream.data(), &inPos, stream.size(),
                                     reference.data(), &outPos, reference.size()),
              LZMA_OK);
    reference.resize(outPos);
    EXPECT_TRUE(reference == data);
  }
}

}  // namespace
}  // namespace qrv
