// The LZMA2 decoder against liblzma's raw LZMA2 encoder and decoder (random, compressible and
// empty data, presets, small dictionaries that wrap the window, streams of blocks primed with
// the data before them, stored chunks, damaged streams, streams of chosen symbols).
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "container/lzma2_decoder.h"
#include "pack/lzma2_encoder_range.h"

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
  size_t pulled;  // compressed bytes taken from the source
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
    EXPECT_LE(n, kLzma2MaxPiece);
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
  r.pulled = src.pos;
  return r;
}

// On a damaged stream, ours hands out no byte that liblzma does not decode before the fault.
// (liblzma may hand out more: it checks a chunk's sizes only at its end.)
void ExpectNothingPastTheFault(const Decoded& ours, const Bytes& reference) {
  ASSERT_LE(ours.out.size(), reference.size()) << "bytes handed out past the fault";
  EXPECT_TRUE(std::equal(ours.out.begin(), ours.out.end(), reference.begin()));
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

Bytes ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Program code and source text: this test program itself (over 1 MiB: the window wraps) and
// this repository's sources, as one stream and as primed blocks, with a 1 MiB dictionary.
TEST(Lzma2, DecodesProgramCodeAndSourceText) {
  Bytes code = ReadAll("/proc/self/exe");
  Bytes text;
  for (const char* part : {"container", "pack", "cli", "ui", "builder", "extractor", "tests", "docs"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(QRV_SOURCE_DIR) / part))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      Bytes b = ReadAll(f);
      text.insert(text.end(), b.begin(), b.end());
    }
  }
  ASSERT_GT(code.size(), 1u << 20);
  ASSERT_GT(text.size(), 1u << 18);
  for (const Bytes* data : {&code, &text}) {
    Bytes stream = Encode(*data, Options(6, 1u << 20));
    Decoded ours = Decode(stream, 1u << 20, 65536);
    EXPECT_EQ(ours.status, LzmaStatus::kStreamEnd);
    EXPECT_TRUE(ours.out == *data) << ours.out.size() << " of " << data->size();
    std::vector<uint8_t> controls;
    Bytes blocks = PrimedBlocks(*data, 300000, 1u << 20, 6, 1u << 20, &controls);
    Decoded primed = Decode(blocks, 1u << 20, 65536);
    EXPECT_EQ(primed.status, LzmaStatus::kStreamEnd);
    EXPECT_TRUE(primed.out == *data);
  }
}

// What tools/pack_stub_data.py makes at build time for the format-2 stub, unpacked by our
// decoder as the stub does: in a window of exactly the unpacked size that its header tells,
// each part at the offset the header gives. The banner picture as the build packs it, texts of
// code page 932, and data that does not compress across several chunks.
TEST(Lzma2, TheStubsPackedDataUnpacksInAWindowOfItsSize) {
  const std::filesystem::path tools = std::filesystem::path(QRV_SOURCE_DIR) / "tools";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("qrv-packed-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string banner = (dir / "banner.dib").string();
  ASSERT_EQ(std::system(("python3 " + (tools / "stub_pictures.py").string() + " banner-dib " +
                         banner).c_str()), 0);
  // The stub's texts as the build makes them from the rows of notices.cpp.
  const std::filesystem::path extractor = std::filesystem::path(QRV_SOURCE_DIR) / "extractor";
  ASSERT_EQ(std::system(("python3 " + (tools / "stub_texts.py").string() + " " +
                         (extractor / "notices.cpp").string() + " " +
                         (extractor / "extractor.h").string() + " " + (dir / "ja").string() +
                         " " + (dir / "en").string()).c_str()), 0);
  Bytes text;
  for (const char* t : {"\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82"
                        "\xf1\x81\x49", "Not enough memory!", "/S\tunpack silently\n"}) {
    text.insert(text.end(), t, t + strlen(t) + 1);
  }
  struct Row {
    std::vector<std::pair<std::string, Bytes>> parts;  // name, bytes (empty: the banner)
  };
  const Row rows[] = {
      {{{"banner", {}}}},
      {{{"banner", {}}, {"help-texts", text}}},
      {{{"noise", RandomBytes(150000, 7)}, {"one", Bytes{0x5c}}}},
      {{{"banner", {}}, {"japanese-texts", ReadAll(dir / "ja")},
        {"english-texts", ReadAll(dir / "en")}}},
  };
  for (const Row& row : rows) {
    std::string command = "python3 " + (tools / "pack_stub_data.py").string() + " " +
                          (dir / "p.lzma2").string() + " " + (dir / "p.h").string();
    Bytes whole;
    std::vector<std::pair<std::string, size_t>> starts;
    for (const auto& part : row.parts) {
      std::string file = banner;
      Bytes bytes = ReadAll(banner);
      if (!part.second.empty()) {
        file = (dir / part.first).string();
        bytes = part.second;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      }
      starts.emplace_back(part.first, whole.size());
      whole.insert(whole.end(), bytes.begin(), bytes.end());
      command += " " + part.first + "=" + file;
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Bytes stream = ReadAll(dir / "p.lzma2");
    Bytes header = ReadAll(dir / "p.h");
    std::string h(header.begin(), header.end());
    EXPECT_NE(h.find("kPackedDataSize = " + std::to_string(whole.size()) + ";"), std::string::npos)
        << h;
    EXPECT_NE(h.find("kPackedStreamSize = " + std::to_string(stream.size()) + ";"),
              std::string::npos) << h;
    for (const auto& start : starts) {
      std::string name = start.first == "help-texts"       ? "HelpTexts"
                         : start.first == "banner"           ? "Banner"
                         : start.first == "noise"            ? "Noise"
                         : start.first == "japanese-texts"   ? "JapaneseTexts"
                         : start.first == "english-texts"    ? "EnglishTexts"
                                                             : "One";
      EXPECT_NE(h.find("kPacked" + name + " = " + std::to_string(start.second) + ";"),
                std::string::npos) << h;
    }
    Decoded ours = Decode(stream, uint32_t(whole.size()));
    EXPECT_EQ(ours.status, LzmaStatus::kStreamEnd);
    EXPECT_TRUE(ours.out == whole) << ours.out.size() << " of " << whole.size();
  }
  std::filesystem::remove_all(dir);
}

// The stub finds the text of an Outcome by counting NULs from its language's start: one text
// per Outcome in the enum's order, the help of /? at kDone (0); a row missing from the table
// stops the build.
TEST(Lzma2, TheStubsTextsStandOnePerOutcome) {
  const std::filesystem::path source = QRV_SOURCE_DIR;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("qrv-texts-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto make = [&](const std::filesystem::path& notices) {
    return std::system(("python3 " + (source / "tools" / "stub_texts.py").string() + " " +
                        notices.string() + " " + (source / "extractor" / "extractor.h").string() +
                        " " + (dir / "ja").string() + " " + (dir / "en").string() +
                        " 2>/dev/null").c_str());
  };
  ASSERT_EQ(make(source / "extractor" / "notices.cpp"), 0);
  auto texts = [&](const char* file) {
    Bytes all = ReadAll(dir / file);
    std::vector<std::string> split;
    for (size_t start = 0, end; start < all.size(); start = end + 1) {
      end = std::find(all.begin() + long(start), all.end(), 0) - all.begin();
      split.emplace_back(all.begin() + long(start), all.begin() + long(end));
    }
    EXPECT_EQ(all.back(), 0);
    return split;
  };
  const std::vector<std::string> ja = texts("ja"), en = texts("en");
  const struct {
    size_t outcome;  // as extractor.h counts
    const char* japanese;  // code page 932
    const char* english;
  } rows[] = {
      {1, "\x83\x41\x81\x5b\x83\x4a\x83\x43\x83\x75\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"
          "\x81\x41\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"
          "\x81\x49",
       "The archive file cannot be opened!"},
      {7, "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x49",
       "Not enough memory!"},
      {15, "\x93\x57\x8a\x4a\x90\xe6\x82\xcc\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xcc\x8b\xf3"
           "\x82\xab\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x49",
       "Not enough free space on the extraction folder's disk!"},
  };
  ASSERT_EQ(ja.size(), 16u);  // kDone to kNoRoom
  ASSERT_EQ(en.size(), 16u);
  for (const auto& row : rows) {
    EXPECT_EQ(ja[row.outcome], row.japanese) << row.outcome;
    EXPECT_EQ(en[row.outcome], row.english) << row.outcome;
  }
  // The help: its escapes taken as C takes them, the double-byte text in code page 932.
  EXPECT_EQ(en[0].rfind("/S\tunpack silently: no banner", 0), 0u) << en[0];
  EXPECT_NE(en[0].find("instead of %TEMP%\\by <name>\n/X\t"), std::string::npos) << en[0];
  EXPECT_EQ(ja[0].rfind("/S\t\x95\x5c\x8e\xa6", 0), 0u);  // 表示
  // A table without the row of one failure makes no texts.
  std::string notices;
  {
    Bytes b = ReadAll(source / "extractor" / "notices.cpp");
    notices.assign(b.begin(), b.end());
  }
  size_t row = notices.find("{kNoMemory,");
  ASSERT_NE(row, std::string::npos);
  notices.erase(row, notices.find("},", row) + 2 - row);
  std::ofstream(dir / "cut.cpp") << notices;
  EXPECT_NE(make(dir / "cut.cpp"), 0);
  std::filesystem::remove_all(dir);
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
  Bytes b(3 + text.size());
  b[0] = control;
  b[1] = uint8_t((text.size() - 1) >> 8);
  b[2] = uint8_t(text.size() - 1);
  std::copy(text.begin(), text.end(), b.begin() + 3);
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
Bytes SmallStream(Bytes* data, uint32_t dictSize = 1u << 16) {
  *data = CompressibleBytes(70000, 11);
  return Encode(*data, Options(6, dictSize));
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

// A chunk whose last symbol runs past its payload: the bytes it reads there are the next
// chunk's header when the input came in whole, and nothing yet when it comes a byte at a time.
// Either way the piece is damage, and how the input is cut changes nothing of what comes out.
TEST(Lzma2, ASymbolPastThePayloadIsDamageHoweverTheInputComes) {
  const Bytes stream = {0xe0, 0x05, 0x4e, 0x00, 0x3a, 0x5d, 0x00, 0x30, 0x9c, 0x88, 0x8a, 0x1c, 0x41, 0x80, 0xa9, 0x79, 0x09, 0xa0, 0xf8, 0xa9, 0x94, 0x74, 0xd2, 0xe2, 0x36, 0x55, 0x57, 0xf1, 0x26, 0x45, 0x3b, 0x29, 0x4a, 0xf6, 0x48, 0x21, 0x67, 0x95, 0x29, 0x34, 0x67, 0xeb, 0x77, 0x8c, 0x09, 0xb1, 0x12, 0xfd, 0x6d, 0xd4, 0xcd, 0x4c, 0xa4, 0xd5, 0x1e, 0x77, 0x7f, 0xba, 0xaf, 0x14, 0xb6, 0xa0, 0xd9, 0x2e, 0x00, 0xc0, 0x05, 0x4e, 0x00, 0x0c, 0x5d, 0x00, 0xbf, 0xf3, 0x65, 0xbf, 0xfe, 0xff, 0xfa, 0x90, 0x29, 0x6c, 0x3e, 0x09, 0x99, 0x00};
  Decoded whole = Decode(stream, 4096);
  Decoded bytewise = Decode(stream, 4096, 1);
  EXPECT_EQ(whole.status, LzmaStatus::kCorrupt);
  EXPECT_EQ(bytewise.status, LzmaStatus::kCorrupt);
  EXPECT_EQ(whole.out, bytewise.out);
  EXPECT_EQ(whole.out.size(), 1359u);  // the first chunk, sound
}

TEST(Lzma2, FlippedBytesAgreeWithLiblzma) {
  Bytes data;
  Bytes stream = SmallStream(&data);
  std::mt19937 rng(5);
  int corrupt = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes bad = stream;
    // The chunk's first bytes, its last (the range coder's flush and the end marker), and
    // anywhere.
    size_t at = round < 48 ? size_t(round)
                : round < 64 ? bad.size() - 1 - size_t(round - 48)
                             : rng() % bad.size();
    bad[at] ^= uint8_t(1u << (rng() % 8));
    Bytes reference;
    bool ok = ReferenceDecode(bad, 1u << 16, &reference);
    Decoded ours = Decode(bad, 1u << 16, 4096);
    if (ours.status == LzmaStatus::kCorrupt) ++corrupt;
    ASSERT_EQ(ours.status, ok ? LzmaStatus::kStreamEnd : LzmaStatus::kCorrupt) << "byte " << at;
    if (ok) ASSERT_TRUE(ours.out == reference) << "byte " << at;
    if (!ok) ExpectNothingPastTheFault(ours, reference);
    if (!ok && HasFailure()) FAIL() << "byte " << at;
  }
  EXPECT_GT(corrupt, 300);
}

TEST(Lzma2, DamagedHeadersAndDistances) {
  // A 4 KiB window: pieces of at most 4 KiB, so that bytes decoded past a fault show.
  constexpr uint32_t kWindow = 4096;
  Bytes data;
  Bytes good = SmallStream(&data, kWindow);
  Bytes wide = SmallStream(&data);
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
  Bytes primed = PrimedBlocks(data, 35000, kWindow, 6, kWindow, &controls);
  size_t firstBlock =
      Encode(Bytes(data.begin(), data.begin() + 35000), Options(6, kWindow)).size() - 1;
  Bytes secondAlone(primed.begin() + firstBlock, primed.end());
  ASSERT_EQ(secondAlone[0] & 0xE0, 0xC0);

  // good's one LZMA chunk, and a dictionary reset to sixteen zero bytes (the same position
  // and previous byte as at the start).
  ASSERT_EQ(size_t(6 + (good[3] << 8 | good[4]) + 1 + 1), good.size());
  Bytes chunk(good.begin(), good.end() - 1);
  Bytes zeros = Stored(0x01, std::string(16, '\0'));

  // refusedAt: a header rule refuses the stream having taken exactly this many bytes of it
  // (read one at a time); 0 where the fault shows later.
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t window;
    size_t refusedAt;
  };
  const Case kCases[] = {
      {"control 0x03", Bytes{0x03, 0, 0, 'a'}, 16, 1},
      {"control 0x7F", Bytes{0x7F, 0, 0, 'a'}, 16, 1},
      {"first chunk stored without dictionary reset", with(stored, 0, 0x02), 16, 3},
      {"first chunk LZMA without dictionary reset 0x80", reset(good, 0x80), kWindow, 5},
      {"first chunk LZMA without dictionary reset 0xA0", reset(good, 0xA0), kWindow, 5},
      {"first chunk LZMA without dictionary reset 0xC0", reset(good, 0xC0), kWindow, 6},
      {"primed block alone", secondAlone, kWindow, 6},
      {"primed block with its dictionary reset: distances before the data",
       with(secondAlone, 0, uint8_t(secondAlone[0] | 0xE0)), kWindow, 0},
      {"LZMA chunk without properties after a stored one", cat(stored, reset(good, 0xA0)),
       kWindow, 11},
      {"LZMA chunk without state reset after a dictionary reset",
       cat(cat(cat(chunk, zeros), reset(chunk, 0x80)), Bytes{0}), kWindow, 0},
      {"LZMA chunk without properties after a dictionary reset",
       cat(cat(cat(chunk, zeros), reset(chunk, 0xA0)), Bytes{0}), kWindow, 0},
      {"properties 225", with(good, 5, 225), kWindow, 6},
      {"properties 255", with(good, 5, 255), kWindow, 6},
      {"lc 4 lp 1", with(good, 5, 4 + 9 * 1), kWindow, 6},
      {"lc 1 lp 4", with(good, 5, 1 + 9 * 4), kWindow, 6},
      {"range coder's first byte not 0", with(good, 6, 1), kWindow, 0},
      {"packed size below 5", with(with(good, 3, 0), 4, 3), kWindow, 6},
      {"window smaller than the distances", wide, kWindow, 0},
      {"no end marker", Bytes(good.begin(), good.end() - 1), kWindow, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Decoded ours = Decode(c.stream, c.window);
    EXPECT_EQ(ours.status, LzmaStatus::kCorrupt);
    if (c.refusedAt) EXPECT_EQ(Decode(c.stream, c.window, 1).pulled, c.refusedAt);
    Bytes reference;
    EXPECT_FALSE(ReferenceDecode(c.stream, std::max<uint32_t>(c.window, 4096), &reference));
    ExpectNothingPastTheFault(ours, reference);
  }
  // The rows above fail for their own fault: the same streams made good decode.
  EXPECT_EQ(Decode(cat(stored, Bytes{0}), 16).status, LzmaStatus::kStreamEnd);
  EXPECT_EQ(Decode(good, kWindow).status, LzmaStatus::kStreamEnd);
  EXPECT_EQ(Decode(primed, kWindow).status, LzmaStatus::kStreamEnd);
  EXPECT_TRUE(Decode(primed, kWindow).out == data);
  EXPECT_EQ(Decode(cat(stored, good), kWindow).status, LzmaStatus::kStreamEnd);
  Decoded again = Decode(cat(cat(cat(chunk, zeros), reset(chunk, 0xC0)), Bytes{0}), kWindow);
  EXPECT_EQ(again.status, LzmaStatus::kStreamEnd);
  EXPECT_EQ(again.out.size(), 2 * data.size() + 16);
}

// An LZMA encoder of chosen symbols, to write streams that liblzma's encoder never makes: a
// distance one past the decoded data, a match running past its chunk, a chunk that breaks a
// reset rule and is otherwise sound. Its model is the one the format describes; the streams it
// writes are checked against liblzma's decoder where they are valid.
class SymbolWriter {
 public:
  SymbolWriter(uint32_t lc, uint32_t lp, uint32_t pb) : lc_(lc), lp_(lp), pb_(pb) { Reset(); }

  // The model back to its start (a state reset).
  void Reset() {
    for (uint16_t* p = &isMatch_[0][0]; p < &literal_[0][0] + 16 * 0x300; ++p) *p = 1024;
    state_ = 0;
    reps_[0] = reps_[1] = reps_[2] = reps_[3] = 0;
  }
  // A dictionary reset to `fill`, as a stored chunk 0x01 gives.
  void Forget(const Bytes& fill) { history_ = fill; }
  void Append(const Bytes& more) { history_.insert(history_.end(), more.begin(), more.end()); }

  void Literal(uint8_t b) {
    const uint32_t pos = uint32_t(history_.size());
    Bit(isMatch_[state_][pos & ((1u << pb_) - 1)], 0);
    const uint32_t prev = pos ? history_[pos - 1] : 0;
    uint16_t* lit = literal_[((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_))];
    uint32_t symbol = 1;
    int i = 7;
    if (state_ >= 7) {
      const uint32_t matchByte = history_[pos - reps_[0] - 1];
      for (; i >= 0; --i) {
        uint32_t bit = (b >> i) & 1, matchBit = (matchByte >> i) & 1;
        Bit(lit[0x100 + (matchBit << 8) + symbol], bit);
        symbol = (symbol << 1) | bit;
        if (bit != matchBit) {
          --i;
          break;
        }
      }
    }
    for (; i >= 0; --i) {
      uint32_t bit = (b >> i) & 1;
      Bit(lit[symbol], bit);
      symbol = (symbol << 1) | bit;
    }
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    history_.push_back(b);
  }

  // A new distance (1 = the byte before).
  void Match(uint32_t distance, uint32_t len) {
    const uint32_t posState = PosState();
    Bit(isMatch_[state_][posState], 1);
    Bit(isRep_[state_], 0);
    Length(matchLen_, len, posState);
    const uint32_t d = distance - 1;
    uint32_t slot = d;
    if (d >= 4) {
      uint32_t top = 31 - uint32_t(__builtin_clz(d));
      slot = 2 * top + ((d >> (top - 1)) & 1);
    }
    Tree(posSlot_[std::min<uint32_t>(len - 2, 3)], 6, slot);
    if (slot >= 4) {
      const uint32_t direct = (slot >> 1) - 1;
      const uint32_t base = (2 | (slot & 1)) << direct;
      const uint32_t rest = d - base;
      if (slot < 14) {
        Reverse(spec_ + base - slot, direct, rest);
      } else {
        for (int i = int(direct) - 5; i >= 0; --i) DirectBit((rest >> (i + 4)) & 1);
        Reverse(align_, 4, rest & 15);
      }
    }
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = d;
    state_ = state_ < 7 ? 7 : 10;
    Copy(len);
  }

  void ShortRep() {
    const uint32_t posState = PosState();
    Bit(isMatch_[state_][posState], 1);
    Bit(isRep_[state_], 1);
    Bit(isRepG0_[state_], 0);
    Bit(isRep0Long_[state_][posState], 0);
    state_ = state_ < 7 ? 9 : 11;
    Copy(1);
  }

  // The range coder's bytes since the last chunk, flushed; the model carries on.
  Bytes EndChunk() {
    rc_.Flush();
    Bytes out;
    out.swap(out_);
    rc_ = RangeEncoder(&out_);
    return out;
  }
  uint8_t Props() const { return uint8_t((pb_ * 5 + lp_) * 9 + lc_); }
  const Bytes& History() const { return history_; }

 private:
  struct LengthModel {
    uint16_t choice = 1024, choice2 = 1024, low[16][8], mid[16][8], high[256];
    LengthModel() { std::fill(&low[0][0], &high[0] + 256, uint16_t(1024)); }
  };

  uint32_t PosState() const { return uint32_t(history_.size()) & ((1u << pb_) - 1); }

  void Copy(uint32_t len) {
    // Past the start the copy takes zeros: only rows that must fail write such a distance.
    for (uint32_t i = 0; i < len; ++i) {
      size_t at = history_.size();
      history_.push_back(at > reps_[0] ? history_[at - reps_[0] - 1] : 0);
    }
  }
  void Length(LengthModel& m, uint32_t len, uint32_t posState) {
    uint32_t l = len - 2;
    if (l < 8) {
      Bit(m.choice, 0);
      Tree(m.low[posState], 3, l);
    } else if (l < 16) {
      Bit(m.choice, 1);
      Bit(m.choice2, 0);
      Tree(m.mid[posState], 3, l - 8);
    } else {
      Bit(m.choice, 1);
      Bit(m.choice2, 1);
      Tree(m.high, 8, l - 16);
    }
  }
  void Tree(uint16_t* p, int bits, uint32_t v) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; --i) {
      uint32_t bit = (v >> i) & 1;
      Bit(p[m], bit);
      m = (m << 1) | bit;
    }
  }
  void Reverse(uint16_t* p, uint32_t bits, uint32_t v) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; ++i) {
      uint32_t bit = (v >> i) & 1;
      Bit(p[m], bit);
      m = (m << 1) | bit;
    }
  }
  void Bit(uint16_t& p, uint32_t bit) { rc_.Bit(&p, bit); }
  void DirectBit(uint32_t bit) { rc_.Direct(bit, 1); }

  uint32_t lc_, lp_, pb_;
  uint16_t isMatch_[12][16], isRep_[12], isRepG0_[12], isRep0Long_[12][16], posSlot_[4][64],
      spec_[115], align_[16];
  LengthModel matchLen_, repLen_;
  uint16_t literal_[16][0x300];
  uint32_t state_, reps_[4];
  Bytes history_, out_;
  RangeEncoder rc_{&out_};
};

// An LZMA chunk: control (with the reset bits), sizes, properties when the control sets them.
Bytes LzmaChunk(uint8_t control, uint32_t unpacked, const Bytes& payload, uint8_t props) {
  Bytes b = {uint8_t(control | ((unpacked - 1) >> 16)), uint8_t((unpacked - 1) >> 8),
             uint8_t(unpacked - 1), uint8_t((payload.size() - 1) >> 8),
             uint8_t(payload.size() - 1)};
  if (control >= 0xC0) b.push_back(props);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Lzma2, ChosenSymbolsAtTheEdgesOfTheRules) {
  // "abc" then a match back to the start: distance 3 is the whole decoded data, 4 is one past.
  auto abcThen = [](uint32_t distance, uint32_t len, uint32_t unpacked, bool shortRepFirst) {
    SymbolWriter w(3, 0, 2);
    if (shortRepFirst) w.ShortRep();
    for (char c : std::string("abc")) w.Literal(uint8_t(c));
    w.Match(distance, len);
    w.Literal('z');
    w.ShortRep();  // a rep at the match's distance
    Bytes payload = w.EndChunk();
    return Concat({LzmaChunk(0xE0, unpacked, payload, w.Props()), Bytes{0}});
  };
  // Past a full 4 KiB window: distance 4096 is its oldest byte, 4097 is gone.
  auto farThen = [](uint32_t distance) {
    SymbolWriter w(3, 0, 2);
    for (uint8_t b : RandomBytes(5000, 9)) w.Literal(b);
    w.Match(distance, 2);
    Bytes payload = w.EndChunk();
    return Concat({LzmaChunk(0xE0, 5002, payload, w.Props()), Bytes{0}});
  };
  struct Case {
    const char* name;
    Bytes stream;
    bool good;
    const char* expect;
  };
  const Case kCases[] = {
      {"distance reaching the first byte", abcThen(3, 5, 10, false), true, "abcabcabza"},
      {"distance one past the first byte", abcThen(4, 5, 10, false), false, ""},
      {"longest match", abcThen(3, 273, 278, false), true, nullptr},
      {"match running past the chunk's end", abcThen(3, 5, 6, false), false, ""},
      {"chunk longer than its symbols", abcThen(3, 5, 11, false), false, nullptr},
      {"short rep before any byte", abcThen(3, 5, 11, true), false, ""},
      {"distance of the whole window", farThen(4096), true, nullptr},
      {"distance one past the window", farThen(4097), false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes reference;
    EXPECT_EQ(ReferenceDecode(c.stream, 4096, &reference), c.good);
    Decoded ours = Decode(c.stream, 4096);
    EXPECT_EQ(ours.status, c.good ? LzmaStatus::kStreamEnd : LzmaStatus::kCorrupt);
    if (c.good) EXPECT_TRUE(ours.out == reference);
    if (c.expect) EXPECT_EQ(std::string(ours.out.begin(), ours.out.end()), c.expect);
  }
}

TEST(Lzma2, ResetRulesOnChunksOtherwiseSound) {
  // Chunk one, a stored chunk, chunk two continuing the model: sound only when the stored chunk
  // keeps the dictionary, or when chunk two sets the properties anew (which resets the state).
  struct Case {
    const char* name;
    uint8_t storedControl, secondControl;
    bool good;
  };
  const Case kCases[] = {
      {"stored without reset, LZMA without reset", 0x02, 0x80, true},
      {"dictionary reset, LZMA without state reset", 0x01, 0x80, false},
      {"dictionary reset, LZMA with state reset only", 0x01, 0xA0, false},
      {"dictionary reset, LZMA with new properties", 0x01, 0xC0, true},
      {"stored without reset, LZMA with state reset", 0x02, 0xA0, true},
  };
  const Bytes stored = {'s', 't', 'o', 'r', 'e', 'd', '!', '!'};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SymbolWriter w(3, 0, 2);
    for (char ch : std::string("hello hello")) w.Literal(uint8_t(ch));
    Bytes first = LzmaChunk(0xE0, 11, w.EndChunk(), w.Props());
    if (c.storedControl == 0x01) w.Forget(stored); else w.Append(stored);
    if (c.secondControl >= 0xA0) w.Reset();
    size_t before = w.History().size();
    w.Literal('h');
    w.Match(c.storedControl == 0x01 ? 9 : 20, 4);  // back to "hello" or to "stored"'s "s"
    Bytes second = LzmaChunk(c.secondControl, uint32_t(w.History().size() - before),
                             w.EndChunk(), w.Props());
    Bytes stream = Concat({first, Stored(c.storedControl, "stored!!"), second, Bytes{0}});
    Bytes reference;
    EXPECT_EQ(ReferenceDecode(stream, 4096, &reference), c.good);
    Decoded ours = Decode(stream, 4096);
    EXPECT_EQ(ours.status, c.good ? LzmaStatus::kStreamEnd : LzmaStatus::kCorrupt);
    if (c.good) EXPECT_TRUE(ours.out == reference);
    if (!c.good) EXPECT_EQ(ours.out.size(), 19u) << "refused at the chunk's header";
  }
  // Properties first: a state reset without them before any LZMA chunk set them, on a chunk
  // written with lc = lp = pb = 0 (what a decoder without the rule would assume).
  SymbolWriter w(0, 0, 0);
  for (char ch : std::string("abcabc")) w.Literal(uint8_t(ch));
  Bytes payload = w.EndChunk();
  for (uint8_t control : {uint8_t(0xA0), uint8_t(0xC0)}) {
    Bytes stream = Concat({Stored(0x01, "x"), LzmaChunk(control, 6, payload, w.Props()), Bytes{0}});
    Decoded ours = Decode(stream, 4096);
    EXPECT_EQ(ours.status, control == 0xC0 ? LzmaStatus::kStreamEnd : LzmaStatus::kCorrupt)
        << int(control);
  }
}

bool ClaimsTooMuch(void*, uint8_t*, uint32_t capacity, uint32_t* got) {
  *got = capacity + 1;
  return true;
}

TEST(Lzma2, ReadFailureIsReportedAndKept) {
  static Lzma2Decoder d;
  uint8_t window[16];
  Lzma2Init(&d, window, sizeof window, ClaimsTooMuch, nullptr);
  const uint8_t* piece;
  uint32_t n;
  EXPECT_EQ(Lzma2DecodeSome(&d, &piece, &n), LzmaStatus::kReadFailed) << "more than asked for";

  Bytes data;
  Bytes stream = SmallStream(&data);
  for (size_t failAt : {size_t(0), size_t(1), size_t(6), stream.size() / 2, stream.size() - 1}) {
    Decoded ours = Decode(stream, 1u << 16, 1000, failAt);
    EXPECT_EQ(ours.status, LzmaStatus::kReadFailed) << failAt;
  }
}

}  // namespace
}  // namespace qrv
