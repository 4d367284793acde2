// The .ico file: its header, its directory and each image checked against the file's bytes
// before it is taken.
#include "pack/icon_file.h"

#include <algorithm>

#include "pack/resource_bytes.h"

namespace qrv {

using namespace resource_bytes;

namespace {

constexpr uint32_t kBitmapHeaderSize = 40;    // BITMAPINFOHEADER
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(const std::string& image) {
  return image.size() >= sizeof kPngSignature &&
         std::equal(kPngSignature, kPngSignature + sizeof kPngSignature,
                    reinterpret_cast<const uint8_t*>(image.data()));
}

// A DIB as an icon image holds it: the header (the three sizes Windows knows), a colour table,
// the XOR pixels and the AND mask, each row on 4 bytes, the height counting both. `bitCount`
// gets the pixels' depth.
bool IsIconBitmap(const std::string& image, uint16_t* bitCount) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.data());
  if (image.size() < kBitmapHeaderSize) return false;
  const uint32_t headerSize = Le32(p);
  const int32_t width = int32_t(Le32(p + 4)), height = int32_t(Le32(p + 8));
  const uint32_t planes = Le16(p + 12), bits = Le16(p + 14), compression = Le32(p + 16);
  uint32_t colours = Le32(p + 32);
  if (headerSize != 40 && headerSize != 108 && headerSize != 124) return false;
  if (width < 1 || width > 256 || height < 2 || height > 512 || height % 2 != 0) return false;
  if (planes != 1 || compression != 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  if (colours > 256) return false;
  const uint64_t xorRow = (uint64_t(width) * bits + 31) / 32 * 4;
  const uint64_t andRow = (uint64_t(width) + 31) / 32 * 4;
  const uint64_t needed = headerSize + 4ull * colours + (xorRow + andRow) * uint64_t(height / 2);
  if (image.size() < needed) return false;
  *bitCount = uint16_t(bits);
  return true;
}

}  // namespace

ResourceError ParseIcon(const std::string& file, std::vector<IconImage>* images) {
  images->clear();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
  if (file.size() < kIconHeaderSize) return {ResourceFault::kIconTooShort};
  if (Le16(p) != 0 || Le16(p + 2) != 1) return {ResourceFault::kNotIcon};
  const uint32_t count = Le16(p + 4);
  if (count == 0) return {ResourceFault::kNoIconImages};
  if (count > kMaxIconImages) return {ResourceFault::kTooManyIconImages};
  if (!Fits(kIconHeaderSize, uint64_t(kIconEntrySize) * count, file.size())) {
    return {ResourceFault::kIconTooShort};
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = p + kIconHeaderSize + kIconEntrySize * i;
    const uint32_t size = Le32(e + 8), offset = Le32(e + 12);
    if (!Fits(offset, size, file.size())) return {ResourceFault::kIconImageOutside, i};
    IconImage image;
    image.width = e[0];
    image.height = e[1];
    image.colourCount = e[2];
    image.planes = Le16(e + 4);
    image.bitCount = Le16(e + 6);
    image.bytes = file.substr(offset, size);
    image.png = IsPng(image.bytes);
    uint16_t bits = 32;  // a PNG icon image is 32-bit RGBA
    if (!image.png && !IsIconBitmap(image.bytes, &bits)) return {ResourceFault::kBadIconImage, i};
    if (image.planes == 0) image.planes = 1;
    if (image.bitCount == 0) image.bitCount = bits;
    images->push_back(image);
  }
  return {};
}

}  // namespace qrv
