// What the resource writer refuses, as one value for all its parts: the .ico file
// (icon_file.h), the version texts (version_block.h) and the stub (stub_resources.h). Each
// fault is made where it is seen, with the icon image or the version text it concerns, and is
// carried as it is to whoever shows it.
//
//   ResourceError e = ParseIcon(bytes, &icon);
//   if (e.ok()) e = CustomiseStub(stub, size, resources, &image);
//   if (!e.ok()) Show(ResourceFaultText(e.fault), e.image + 1);
#pragma once

namespace qrv {

enum class VersionKey;  // version_block.h

enum class ResourceFault {
  kNone,
  // the .ico file
  kIconTooShort,        // shorter than its header and directory
  kNotIcon,             // reserved field not 0, or type not 1 (a cursor is 2)
  kNoIconImages,
  kTooManyIconImages,   // more than kMaxIconImages
  kIconImageOutside,    // an image's bytes reach past the end of the file
  kBadIconImage,        // neither a DIB with its header nor a PNG file
  // the version texts
  kVersionNotNumeric,   // FileVersion or ProductVersion that ParseVersionNumbers refuses
  kVersionNotText,      // not UTF-8
  kVersionTooLong,      // the block would pass 65535 bytes
  // the stub
  kNotPe,               // not a PE32 image
  kNoResources,         // no resource tree
  kResourcesNotLast,    // the tree is not the end of the last section and of the file
  kSigned,              // a certificate table: the signature would no longer hold
  kBadTree,
  kPngIcon,             // a PNG image for a stub made for Windows before Vista
  kStubTooLarge,
  kNoManifest,          // --admin: no manifest 1 that asks for "asInvoker" exactly once
};

struct ResourceError {
  ResourceFault fault = ResourceFault::kNone;
  // The icon image concerned, from 0 (kIconImageOutside, kBadIconImage, kPngIcon), and the
  // version text (kVersionNotNumeric, kVersionNotText).
  unsigned image = 0;
  VersionKey key{};
  bool ok() const { return fault == ResourceFault::kNone; }
};

// The fault in English, as a reason after the caller's own words.
const char* ResourceFaultText(ResourceFault fault);

}  // namespace qrv
