// The .ico file an archive's own icon comes from: its images, each a DIB or a PNG file, with
// what the file's directory says of them.
//
//   std::vector<IconImage> icon;
//   ResourceError e = ParseIcon(fileBytes, &icon);   // e.image: the image a fault concerns
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "pack/resource_error.h"

namespace qrv {

constexpr unsigned kMaxIconImages = 16;
constexpr uint32_t kIconHeaderSize = 6;   // reserved 0, type 1, count; an icon group's too
constexpr uint32_t kIconEntrySize = 16;   // ICONDIRENTRY
constexpr uint32_t kGroupEntrySize = 14;  // GRPICONDIRENTRY: the file offset becomes an id

struct IconImage {
  uint8_t width = 0, height = 0, colourCount = 0;  // as the file's directory says (0: 256)
  uint16_t planes = 0, bitCount = 0;               // from the image where the directory has 0
  bool png = false;
  std::string bytes;  // the image as the file holds it
};

// The images of `file`, in its order. Refused: a file shorter than its header and directory,
// one that is no icon file, none or more than kMaxIconImages images, an image that reaches
// past the file's end or is neither a bitmap nor a PNG file (those two with the image).
ResourceError ParseIcon(const std::string& file, std::vector<IconImage>* images);

}  // namespace qrv
