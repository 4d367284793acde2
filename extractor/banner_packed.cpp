// The format-2 stub's packed data: its banner picture (the same bitmap as the format-1 stub's
// bitmap 103) and its texts (tools/stub_texts.py), kept packed by LZMA2 in its RCDATA resource
// 103 (tools/pack_stub_data.py) and unpacked by the stub's own decoder each time one is
// needed. The decoder and the unpacked data live on the stack (the main thread's first 256 KiB
// are committed at start): the banner and its texts need no memory of the heap, so the
// out-of-memory notice shows too.
#include "container/lzma2_decoder.h"
#include "extractor/run_wide.h"
#include "packed_data.h"

namespace ostrel {

namespace {

struct Packed {
  const uint8_t* at;
  uint32_t left;
};

bool PullPacked(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  Packed* p = static_cast<Packed*>(context);
  uint32_t n = p->left < capacity ? p->left : capacity;
  for (uint32_t i = 0; i < n; ++i) buf[i] = p->at[i];
  p->at += n;
  p->left -= n;
  *got = n;
  return true;
}

// The stub's packed data into `to` (kPackedDataSize bytes); false when it cannot be had.
bool UnpackData(uint8_t* to) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(103), MAKEINTRESOURCEW(10));
  Packed packed = {static_cast<const uint8_t*>(LockResource(LoadResource(instance, found))),
                   kPackedStreamSize};
  if (!packed.at) return false;
  qrv::Lzma2Decoder decoder;
  qrv::Lzma2Init(&decoder, to, kPackedDataSize, PullPacked, &packed);
  const uint8_t* piece;
  uint32_t n;
  qrv::LzmaStatus status;
  while ((status = qrv::Lzma2DecodeSome(&decoder, &piece, &n)) == qrv::LzmaStatus::kOk) {
  }
  return status == qrv::LzmaStatus::kStreamEnd;
}

// How many of the `length` characters of `text` the surface's font has no glyph for.
int Missing(HDC surface, const wchar_t* text, int length) {
  WORD glyphs[qrv::kMaxAppName2Length];
  if (GetGlyphIndicesW(surface, text, length, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR) {
    return length + 1;
  }
  int missing = 0;
  for (int i = 0; i < length; ++i) missing += glyphs[i] == 0xFFFF;
  return missing;
}

// After the message font's own face, a font of each of these character sets, the faces left
// to the font mapper.
constexpr BYTE kCharSets[] = {SHIFTJIS_CHARSET,   HANGEUL_CHARSET, GB2312_CHARSET,
                              CHINESEBIG5_CHARSET, RUSSIAN_CHARSET, GREEK_CHARSET,
                              EASTEUROPE_CHARSET,  HEBREW_CHARSET,  ARABIC_CHARSET,
                              THAI_CHARSET,        VIETNAMESE_CHARSET};

}  // namespace

void ChooseBannerFont(HDC surface, const wchar_t* text, int length) {
  HFONT best = static_cast<HFONT>(GetCurrentObject(surface, OBJ_FONT));
  int fewest = Missing(surface, text, length);
  // The candidates take the system font's height and weight.
  TEXTMETRICW metrics;
  GetTextMetricsW(surface, &metrics);
  NONCLIENTMETRICSW system;
  system.cbSize = sizeof system;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof system, &system, 0);
  LOGFONTW font = system.lfMessageFont;
  font.lfHeight = metrics.tmHeight;
  font.lfWeight = metrics.tmWeight;
  for (unsigned i = 0; fewest != 0 && i <= sizeof kCharSets; ++i) {
    HFONT candidate = CreateFontIndirectW(&font);
    SelectObject(surface, candidate);
    int missing = Missing(surface, text, length);
    if (missing < fewest) {
      fewest = missing;
      best = candidate;
    }
    if (i < sizeof kCharSets) {
      font.lfCharSet = kCharSets[i];
      font.lfFaceName[0] = 0;
    }
  }
  SelectObject(surface, best);
}

void PackedText(Outcome outcome, wchar_t* to, int size) {
  uint8_t data[kPackedDataSize];
  to[0] = 0;
  if (!UnpackData(data)) return;
  const char* text = reinterpret_cast<const char*>(
      data + (UserReadsJapanese() ? kPackedJapaneseTexts : kPackedEnglishTexts));
  for (unsigned skipped = 0; skipped < outcome; ++skipped) {
    while (*text++ != 0) {
    }
  }
  MultiByteToWideChar(932, 0, text, -1, to, size);
}

HDC ShowBannerPicture(HWND* shown) {
  uint8_t data[kPackedDataSize];
  const BITMAPINFO* picture = reinterpret_cast<const BITMAPINFO*>(data + kPackedBanner);
  bool unpacked = UnpackData(data);
  int width = unpacked ? picture->bmiHeader.biWidth : 0;
  int height = unpacked ? picture->bmiHeader.biHeight : 0;
  HWND window = ShowBannerWindow(width, height);
  HDC surface = GetDC(window);
  // The 16 colours follow the header, the rows the colours.
  SetDIBitsToDevice(surface, 0, 0, width, height, 0, 0, 0, height,
                    picture->bmiColors + 16, picture, DIB_RGB_COLORS);
  SetBkMode(surface, TRANSPARENT);
  *shown = window;
  return surface;
}

}  // namespace ostrel
