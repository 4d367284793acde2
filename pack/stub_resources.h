// An archive as its author's own program: a copy of the extractor image with the author's icon
// group and version block in place of ours, and, for a command that must run elevated, its
// manifest asking for an administrator; every other resource kept byte for byte.
//
//   std::vector<IconImage> icon;
//   ResourceError e = ParseIcon(icoBytes, &icon);                  // icon_file.h
//   std::vector<uint8_t> version;
//   if (e.ok()) e = MakeVersionBlock(texts, &version);             // version_block.h
//   StubResources r;
//   r.icon = &icon;
//   r.version = &version;
//   std::vector<uint8_t> image;
//   if (e.ok()) e = CustomiseStub(stub.data, stub.size, r, &image);
//
// The stub must be laid out as ours is (extractor/ostrel.ld): a PE32 image whose resource tree
// is the last part of its last section and of the file. The writer drops that tail, writes the
// new tree in its place and fixes the section's and the image's sizes, the resource directory
// entry and the checksum. Nothing in the result depends on the time.
#pragma once
#include <stdint.h>

#include <vector>

#include "pack/icon_file.h"
#include "pack/resource_error.h"

namespace qrv {

struct StubResources {
  const std::vector<IconImage>* icon = nullptr;   // null: the stub's icon group stays
  const std::vector<uint8_t>* version = nullptr;  // null: the stub's version block stays
  // The manifest's level="asInvoker" written level="requireAdministrator": Windows asks for
  // an administrator's consent before the archive runs.
  bool requireAdministrator = false;
};

// Our stubs are marked with the format they read: "QRVSTUB1" (ostrel.exe) or "QRVSTUB2"
// (ostrelz.exe) in the first 8 of the DOS header's reserved bytes (e_res2), which no loader
// reads; extractor/point_resources.py writes it after the link.
constexpr uint32_t kStubMarkOffset = 0x28;
constexpr char kStubMark[] = "QRVSTUB";  // then the format's digit

// The format the stub reads by its mark (1 or 2); 0 for an image without one (anyone else's).
unsigned StubFormatOf(const uint8_t* stub, uint32_t size);

// Whether the stub's Windows reads PNG-compressed icon images: its subsystem version is 6.0
// (Vista) or later.
bool StubReadsPngIcons(const uint8_t* stub, uint32_t size);

// `out` is the stub with icon group 101 (and the RT_ICON images it names) and version block 1
// replaced by the given ones, in language 0x0411, and with requireAdministrator its manifest 1
// (RT_MANIFEST) changed in its one level. Refused: a stub not laid out as ours, a signed one, a
// damaged tree, a PNG image for a stub made for Windows before Vista (with the image), with
// requireAdministrator a stub without manifest 1 or whose manifest does not hold
// level="asInvoker" exactly once, a result of 2 GiB.
ResourceError CustomiseStub(const uint8_t* stub, uint32_t size, const StubResources& resources,
                            std::vector<uint8_t>* out);

}  // namespace qrv
