#include "pack/resource_error.h"

namespace qrv {

namespace {

struct FaultText {
  ResourceFault fault;
  const char* text;
};

constexpr FaultText kFaultTexts[] = {
    {ResourceFault::kNone, "no error"},
    {ResourceFault::kIconTooShort, "the file is too short for an icon file's header and directory"},
    {ResourceFault::kNotIcon, "the header is not that of an icon file (reserved 0, type 1)"},
    {ResourceFault::kNoIconImages, "the icon file holds no image"},
    {ResourceFault::kTooManyIconImages, "the icon file holds more than 16 images"},
    {ResourceFault::kIconImageOutside, "an image reaches past the end of the file"},
    {ResourceFault::kBadIconImage, "an image is neither a bitmap (DIB) nor a PNG file"},
    {ResourceFault::kVersionNotNumeric, "a version is not one to four numbers from 0 to 65535"},
    {ResourceFault::kVersionNotText, "a version text is not UTF-8"},
    {ResourceFault::kVersionTooLong,
     "the version texts do not fit in a version block of 65535 bytes"},
    {ResourceFault::kNotPe, "the extractor image is not a 32-bit Windows program (PE32)"},
    {ResourceFault::kNoResources, "the extractor image has no resources"},
    {ResourceFault::kResourcesNotLast,
     "the extractor image's resources are not the last part of its last section and of the "
     "file"},
    {ResourceFault::kSigned, "the extractor image is signed; its signature would no longer hold"},
    {ResourceFault::kBadTree, "the extractor image's resource tree is damaged"},
    {ResourceFault::kPngIcon,
     "an image of the icon is PNG-compressed, which the Windows versions this extractor is made "
     "for (before Vista) cannot show; use an icon file of bitmap images"},
    {ResourceFault::kStubTooLarge, "the extractor image would reach 2 GiB"},
    {ResourceFault::kNoManifest,
     "the extractor image has no manifest that asks to run as the user who starts it, so it "
     "cannot be made to ask for an administrator"},
};

}  // namespace

const char* ResourceFaultText(ResourceFault fault) {
  for (const FaultText& t : kFaultTexts) {
    if (t.fault == fault) return t.text;
  }
  return "unknown error";
}

}  // namespace qrv
