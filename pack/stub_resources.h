// An archive as its author's own program: a copy of the extractor image with the author's icon
// group and version block in place of ours, every other resource kept byte for byte.
//
//   std::vector<IconImage> icon;                                    // icon_file.h: ParseIcon
//   std::vector<uint8_t> version;                                   // version_block.h
//   StubResources r;
//   r.icon = &icon;
//   r.version = &version;
//   std::vector<uint8_t> image;
//   unsigned which;
//   if (CustomiseStub(stub.data, stub.size, r, &image, &which) != StubError::kNone) ...;
//
// The stub must be laid out as ours is (extractor/ostrel.ld): a PE32 image whose resource tree
// is the last part of its last section and of the file. The writer drops that tail, writes the
// new tree in its place and fixes the section's and the image's sizes, the resource directory
// entry and the checksum. Nothing in the result depends on the time.
#pragma once
#include <stdint.h>

#include <vector>

#include "pack/icon_file.h"

namespace qrv {

struct StubResources {
  const std::vector<IconImage>* icon = nullptr;   // null: the stub's icon group stays
  const std::vector<uint8_t>* version = nullptr;  // null: the stub's version block stays
};

enum class StubError {
  kNone,
  kNotPe,             // not a PE32 image
  kNoResources,       // no resource tree
  kResourcesNotLast,  // the tree is not the end of the last section and of the file
  kSigned,            // a certificate table: the signature would no longer hold
  kBadTree,
  kPngIcon,           // a PNG image for a stub made for Windows before Vista
  kTooLarge,
};
const char* StubErrorText(StubError error);

// Whether the stub's Windows reads PNG-compressed icon images: its subsystem version is 6.0
// (Vista) or later.
bool StubReadsPngIcons(const uint8_t* stub, uint32_t size);

// `out` is the stub with icon group 101 (and the RT_ICON images it names) and version block 1
// replaced by the given ones, in language 0x0411; `which` is the icon image that kPngIcon
// concerns.
StubError CustomiseStub(const uint8_t* stub, uint32_t size, const StubResources& resources,
                        std::vector<uint8_t>* out, unsigned* which);

}  // namespace qrv
