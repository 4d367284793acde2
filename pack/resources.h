// An archive as its author's own program: a copy of the extractor image with the author's icon
// group and version block in place of ours, every other resource kept byte for byte.
//
//   std::vector<IconImage> icon;
//   unsigned which;
//   if (ParseIcon(icoBytes, &icon, &which) != IconError::kNone) ...;       // which image
//   std::vector<uint8_t> version;
//   VersionKey bad;
//   if (MakeVersionBlock(texts, &version, &bad) != VersionError::kNone) ...;
//   StubResources r;
//   r.icon = &icon;
//   r.version = &version;
//   std::vector<uint8_t> image;
//   if (CustomiseStub(stub.data, stub.size, r, &image, &which) != StubError::kNone) ...;
//
// The stub must be laid out as ours is (extractor/ostrel.ld): a PE32 image whose resource tree
// is the last part of its last section and of the file. The writer drops that tail, writes the
// new tree in its place and fixes the section's and the image's sizes, the resource directory
// entry and the checksum. Nothing in the result depends on the time.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace qrv {

// ---- resources and their tree ---------------------------------------------------------------

constexpr uint16_t kResourceIcon = 3;         // RT_ICON
constexpr uint16_t kResourceGroupIcon = 14;   // RT_GROUP_ICON
constexpr uint16_t kResourceVersion = 16;     // RT_VERSION
constexpr uint16_t kStubIconGroup = 101;
constexpr uint16_t kStubVersionBlock = 1;
constexpr uint16_t kStubLanguage = 0x0411;    // Japanese

// A type or a name of the tree: a number, or a UTF-16 string.
struct ResourceName {
  bool isString = false;
  uint16_t id = 0;
  std::u16string text;
};
bool operator==(const ResourceName& a, const ResourceName& b);

struct Resource {
  ResourceName type, name;
  uint16_t language = 0;
  uint32_t codePage = 0;  // the data entry's code page field, kept as it is
  std::string data;
};
bool operator==(const Resource& a, const Resource& b);

// The tree of `resources` as it lies at address `rva` of an image: the directory tables (type,
// name, language; named entries first in ascending order of their UTF-16 text, then numbers in
// ascending order), the data entries, the strings, then every resource's bytes at an address
// on an 8-byte boundary. Time stamps and versions are zero.
std::vector<uint8_t> WriteResourceTree(const std::vector<Resource>& resources, uint32_t rva);

// The resources of the tree in `tree` (`size` bytes, at address `rva`), in the tree's order.
// Every table, string and data entry, and all the data, must lie inside those bytes. False
// for a tree that does not.
bool ReadResourceTree(const uint8_t* tree, uint32_t size, uint32_t rva,
                      std::vector<Resource>* resources);

// ---- the .ico file --------------------------------------------------------------------------

constexpr unsigned kMaxIconImages = 16;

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

// `which` is the image an error concerns (from 0).
IconError ParseIcon(const std::string& file, std::vector<IconImage>* images, unsigned* which);

// ---- the version block ----------------------------------------------------------------------

enum class VersionKey {
  kFileDescription,
  kProductName,
  kCompanyName,
  kFileVersion,
  kProductVersion,
  kLegalCopyright,
  kOriginalFilename,
  kCount
};
const char* VersionKeyName(VersionKey key);
bool FindVersionKey(const std::string& name, VersionKey* key);

// One to four numbers from 0 to 65535, separated by dots ("1.2.3.4", "1.2" is 1.2.0.0) or by
// commas with blanks after them ("1, 0, 0, 1"). Anything else is refused.
bool ParseVersionNumbers(const std::string& text, uint32_t* ms, uint32_t* ls);

struct VersionText {
  VersionKey key;
  std::string utf8;
};

enum class VersionError {
  kNone,
  kNotNumeric,  // FileVersion or ProductVersion that ParseVersionNumbers refuses
  kNotText,     // not UTF-8
  kTooLong,     // the block would pass 65535 bytes
};

// VS_VERSIONINFO: the fixed part (the numbers of FileVersion and ProductVersion, 0.0.0.0 for
// one not given; flags mask 0x3F, VOS_NT_WINDOWS32, VFT_APP) and one string table "041104b0"
// holding the given texts in the order of VersionKey, and the translation 0x0411, 1200.
// `which` is the text an error concerns.
VersionError MakeVersionBlock(const std::vector<VersionText>& texts, std::vector<uint8_t>* block,
                              VersionKey* which);

// ---- the stub -------------------------------------------------------------------------------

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
// replaced by the given ones, in language 0x0411; `which` is the icon image that kPngIcon
// concerns.
StubError CustomiseStub(const uint8_t* stub, uint32_t size, const StubResources& resources,
                        std::vector<uint8_t>* out, unsigned* which);

}  // namespace qrv
