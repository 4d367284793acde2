// The .ico file an archive's own icon comes from: its images, each a DIB or a PNG file, with
// what the file's directory says of them.
//
//   std::vector<IconImage> icon;
//   unsigned which;
//   if (ParseIcon(fileBytes, &icon, &which) != IconError::kNone) ...;   // which image
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace qrv {

constexpr unsigned kMaxIconImages = 16;
constexpr uint32_t kIconHeaderSize = 6;   // reserved 0, type 1, count; an icon group's too
constexpr uint32_t kIconEntrySize = 16;   // ICONDIRENTRY
constexpr uint32_t kGroupEntrySize = 14;  // GRPICONDIRENTRY: the file offset becomes an id

enum class IconError {
  kNone,
  kTooShort,       // shorter than its header and directory
  kNotIcon,        // reserved field not 0, or type not 1 (a cursor is 2)
  kNoImages,
  kTooManyImages,  // more than kMaxIconImages
  kImageOutside,   // an image's bytes reach past the end of the file
  kBadImage,       // neither a DIB with its header nor a PNG file
};
const char* IconErrorText(IconError error);

struct IconImage {
  uint8_t width = 0, height = 0, colourCount = 0;  // as the file's directory says (0: 256)
  uint16_t planes = 0, bitCount = 0;               // from the image where the directory has 0
  bool png = false;
  std::string bytes;  // the image as the file holds it
};

// The images of `file`, in its order; `which` is the image an error concerns (from 0).
IconError ParseIcon(const std::string& file, std::vector<IconImage>* images, unsigned* which);

}  // namespace qrv
