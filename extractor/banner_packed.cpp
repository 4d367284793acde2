// The format-2 stub's banner picture: the same bitmap as the format-1 stub's bitmap 103, kept
// packed by LZMA2 in its RCDATA resource 103 (tools/pack_stub_data.py; some 330 bytes in place
// of 12,488) and unpacked by the stub's own decoder each time it is shown. The decoder and the
// unpacked data live on the stack (the main thread's first 256 KiB are committed at start):
// the banner needs no memory of the heap, so the out-of-memory notice shows too.
#include "container/lzma2_decoder.h"
#include "extractor/extractor.h"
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

}  // namespace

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
