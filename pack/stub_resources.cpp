// The stub written anew with the author's icon and version block: its resource tree read,
// changed and written back in place of the old one, the section's and the image's sizes, the
// resource directory entry and the checksum fixed. Fields are read and written byte by byte,
// every offset checked against the image before it is used.
#include "pack/stub_resources.h"

#include <string.h>

#include <algorithm>
#include <set>

#include "pack/resource_bytes.h"
#include "pack/resource_tree.h"

namespace qrv {

using namespace resource_bytes;

namespace {

// Offsets in a PE32 image: from the "PE\0\0" signature, the optional header and a section
// header.
constexpr uint32_t kNewHeaderPointer = 0x3C;
constexpr uint32_t kSectionCount = 6, kOptionalSize = 20, kOptional = 24;
constexpr uint32_t kPe32Magic = 0x10B;
constexpr uint32_t kSizeOfCode = 4, kSizeOfInitializedData = 8, kSectionAlignment = 32,
                   kFileAlignment = 36, kSubsystemVersion = 48, kSizeOfImage = 56,
                   kCheckSum = 64, kDirectoryCount = 92, kDirectories = 96;
constexpr uint32_t kResourceDirectory = 2, kCertificateDirectory = 4;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kVirtualSize = 8, kVirtualAddress = 12, kRawSize = 16, kRawPointer = 20,
                   kCharacteristics = 36;
constexpr uint32_t kContainsCode = 0x20, kContainsInitializedData = 0x40;
constexpr uint64_t kLargestStub = 0x7FFFFFFF;

struct PeLayout {
  uint32_t optional = 0;  // file offset of the optional header
  uint32_t optionalSize = 0;
  uint32_t directories = 0;  // how many data directories the header has
  uint32_t sections = 0;     // file offset of the section table
  uint32_t sectionCount = 0;
};

bool ReadPeLayout(const uint8_t* p, uint32_t size, PeLayout* pe) {
  if (size < kNewHeaderPointer + 4 || p[0] != 'M' || p[1] != 'Z') return false;
  const uint32_t at = Le32(p + kNewHeaderPointer);
  if (!Fits(at, kOptional, size) || Le32(p + at) != 0x00004550) return false;  // "PE\0\0"
  pe->optional = at + kOptional;
  pe->optionalSize = Le16(p + at + kOptionalSize);
  pe->sectionCount = Le16(p + at + kSectionCount);
  if (pe->optionalSize < kDirectories || !Fits(pe->optional, pe->optionalSize, size)) return false;
  if (Le16(p + pe->optional) != kPe32Magic) return false;
  pe->directories = std::min<uint32_t>(Le32(p + pe->optional + kDirectoryCount),
                                       (pe->optionalSize - kDirectories) / 8);
  pe->sections = pe->optional + pe->optionalSize;
  return pe->sectionCount > 0 &&
         Fits(pe->sections, uint64_t(kSectionHeaderSize) * pe->sectionCount, size);
}

// The PE image checksum: 16-bit words summed with the carry folded back, the checksum field
// counting as zero, plus the file's length.
uint32_t ImageChecksum(const std::vector<uint8_t>& image, uint32_t field) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i == field || i == field + 2) continue;
    sum += image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + image.size());
}

bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }
uint64_t AlignUp(uint64_t n, uint32_t to) { return (n + to - 1) / to * to; }

bool IsId(const ResourceName& name, uint16_t id) { return !name.isString && name.id == id; }

// The RT_ICON ids an icon group names (whatever of its entries lies inside its bytes).
std::set<uint16_t> IconIdsOf(const std::string& group) {
  std::set<uint16_t> ids;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(group.data());
  if (group.size() < kIconHeaderSize) return ids;
  const uint32_t count = Le16(p + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = kIconHeaderSize + uint64_t(kGroupEntrySize) * i;
    if (!Fits(at, kGroupEntrySize, group.size())) break;
    ids.insert(Le16(p + at + 12));
  }
  return ids;
}

// Our icon group 101 and its images out, the author's in: images under the lowest ids that no
// remaining RT_ICON has.
void ReplaceIcon(std::vector<Resource>& resources, const std::vector<IconImage>& icon) {
  std::set<uint16_t> dropped, kept;
  for (const Resource& r : resources) {
    if (!IsId(r.type, kResourceGroupIcon)) continue;
    std::set<uint16_t> ids = IconIdsOf(r.data);
    (IsId(r.name, kStubIconGroup) ? dropped : kept).insert(ids.begin(), ids.end());
  }
  std::set<uint16_t> used;
  std::vector<Resource> next;
  for (const Resource& r : resources) {
    if (IsId(r.type, kResourceGroupIcon) && IsId(r.name, kStubIconGroup)) continue;
    if (IsId(r.type, kResourceIcon) && !r.name.isString) {
      if (dropped.count(r.name.id) && !kept.count(r.name.id)) continue;
      used.insert(r.name.id);
    }
    next.push_back(r);
  }

  Resource group;
  group.type.id = kResourceGroupIcon;
  group.name.id = kStubIconGroup;
  group.language = kStubLanguage;
  std::vector<uint8_t> g;
  Append16(g, 0);
  Append16(g, 1);
  Append16(g, uint32_t(icon.size()));
  uint16_t id = 1;
  for (const IconImage& image : icon) {
    while (used.count(id)) ++id;
    used.insert(id);
    Resource r;
    r.type.id = kResourceIcon;
    r.name.id = id;
    r.language = kStubLanguage;
    r.data = image.bytes;
    next.push_back(r);
    g.push_back(image.width);
    g.push_back(image.height);
    g.push_back(image.colourCount);
    g.push_back(0);
    Append16(g, image.planes);
    Append16(g, image.bitCount);
    Append32(g, uint32_t(image.bytes.size()));
    Append16(g, id);
  }
  group.data.assign(g.begin(), g.end());
  next.push_back(group);
  resources.swap(next);
}

void ReplaceVersion(std::vector<Resource>& resources, const std::vector<uint8_t>& block) {
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [](const Resource& r) {
                                   return IsId(r.type, kResourceVersion) &&
                                          IsId(r.name, kStubVersionBlock);
                                 }),
                  resources.end());
  Resource r;
  r.type.id = kResourceVersion;
  r.name.id = kStubVersionBlock;
  r.language = kStubLanguage;
  r.data.assign(block.begin(), block.end());
  resources.push_back(r);
}

// The one level="asInvoker" of manifest 1 (in every language it has) written
// level="requireAdministrator"; false when there is no manifest 1 or one of them does not hold
// that text exactly once.
bool RequireAdministrator(std::vector<Resource>& resources) {
  static const std::string kInvoker = "level=\"asInvoker\"";
  static const std::string kAdministrator = "level=\"requireAdministrator\"";
  bool found = false;
  for (Resource& r : resources) {
    if (!IsId(r.type, kResourceManifest) || !IsId(r.name, kStubManifest)) continue;
    const size_t at = r.data.find(kInvoker);
    if (at == std::string::npos || r.data.find(kInvoker, at + 1) != std::string::npos) {
      return false;
    }
    r.data.replace(at, kInvoker.size(), kAdministrator);
    found = true;
  }
  return found;
}

}  // namespace

unsigned StubFormatOf(const uint8_t* stub, uint32_t size) {
  const uint32_t digit = kStubMarkOffset + sizeof kStubMark - 1;
  if (size < kNewHeaderPointer || stub[0] != 'M' || stub[1] != 'Z' ||
      memcmp(stub + kStubMarkOffset, kStubMark, sizeof kStubMark - 1) != 0) {
    return 0;
  }
  return stub[digit] == '1' ? 1 : stub[digit] == '2' ? 2 : 0;
}

bool StubReadsPngIcons(const uint8_t* stub, uint32_t size) {
  PeLayout pe;
  return ReadPeLayout(stub, size, &pe) && Le16(stub + pe.optional + kSubsystemVersion) >= 6;
}

namespace {

// Where the resource tree of a stub lies: its directory entry in the optional header, the last
// section, which holds it, and the tree's place inside that section.
struct TreePlace {
  PeLayout pe;
  uint32_t entry;  // file offset of the resource directory's entry (rva, size)
  uint32_t treeRva, treeSize, treeAt;  // treeAt: inside the section
  uint32_t fileAlignment, sectionAlignment;
  uint32_t header;  // file offset of the last section's header
  uint32_t sectionRva, vsize, rawSize, rawAt;
};

// The tree must lie in the last section, in the image and in the file, which ends the file; the
// tree must end it but for the padding of its data.
ResourceError PlaceOfTree(const uint8_t* stub, uint32_t size, TreePlace* place) {
  PeLayout& pe = place->pe;
  if (!ReadPeLayout(stub, size, &pe)) return {ResourceFault::kNotPe};
  const uint8_t* opt = stub + pe.optional;
  if (pe.directories <= kResourceDirectory) return {ResourceFault::kNoResources};
  place->entry = pe.optional + kDirectories + 8 * kResourceDirectory;
  const uint32_t treeRva = place->treeRva = Le32(stub + place->entry);
  const uint32_t treeSize = place->treeSize = Le32(stub + place->entry + 4);
  if (treeRva == 0 || treeSize == 0) return {ResourceFault::kNoResources};
  if (pe.directories > kCertificateDirectory &&
      Le32(opt + kDirectories + 8 * kCertificateDirectory + 4) != 0) {
    return {ResourceFault::kSigned};
  }
  place->fileAlignment = Le32(opt + kFileAlignment);
  place->sectionAlignment = Le32(opt + kSectionAlignment);
  if (!IsPowerOfTwo(place->fileAlignment) || !IsPowerOfTwo(place->sectionAlignment)) {
    return {ResourceFault::kNotPe};
  }

  const uint8_t* last = nullptr;
  for (uint32_t i = 0; i < pe.sectionCount; ++i) {
    const uint8_t* s = stub + pe.sections + kSectionHeaderSize * i;
    const uint32_t rva = Le32(s + kVirtualAddress), vsize = Le32(s + kVirtualSize);
    if (treeRva >= rva && treeRva - rva < vsize) last = s;
  }
  if (!last) return {ResourceFault::kResourcesNotLast};
  place->header = uint32_t(last - stub);
  const uint32_t sectionRva = place->sectionRva = Le32(last + kVirtualAddress);
  const uint32_t vsize = place->vsize = Le32(last + kVirtualSize);
  const uint32_t rawSize = place->rawSize = Le32(last + kRawSize);
  const uint32_t rawAt = place->rawAt = Le32(last + kRawPointer);
  for (uint32_t i = 0; i < pe.sectionCount; ++i) {
    const uint8_t* s = stub + pe.sections + kSectionHeaderSize * i;
    if (s == last) continue;
    if (Le32(s + kVirtualAddress) >= sectionRva ||
        uint64_t(Le32(s + kRawPointer)) + Le32(s + kRawSize) > rawAt) {
      return {ResourceFault::kResourcesNotLast};
    }
  }
  const uint32_t treeAt = place->treeAt = treeRva - sectionRva;
  if (uint64_t(rawAt) + rawSize != size || vsize > rawSize ||
      uint64_t(treeAt) + treeSize > vsize ||
      vsize - (treeAt + treeSize) >= kResourceDataAlignment) {
    return {ResourceFault::kResourcesNotLast};
  }
  return {};
}

// The stub's own tree with the icon and the version block in place of its own.
ResourceError ChangedTree(const uint8_t* stub, uint32_t size, const TreePlace& place,
                          const StubResources& resources, std::vector<Resource>* tree) {
  const uint32_t treeAt = place.treeAt;
  if (!ReadResourceTree(stub + place.rawAt + treeAt, place.vsize - treeAt, place.treeRva, tree)) {
    return {ResourceFault::kBadTree};
  }
  if (resources.icon) {
    const bool png = StubReadsPngIcons(stub, size);
    for (size_t i = 0; i < resources.icon->size(); ++i) {
      if ((*resources.icon)[i].png && !png) return {ResourceFault::kPngIcon, unsigned(i)};
    }
    ReplaceIcon(*tree, *resources.icon);
  }
  if (resources.version) ReplaceVersion(*tree, *resources.version);
  if (resources.requireAdministrator && !RequireAdministrator(*tree)) {
    return {ResourceFault::kNoManifest};
  }
  return {};
}

}  // namespace

ResourceError CustomiseStub(const uint8_t* stub, uint32_t size, const StubResources& resources,
                            std::vector<uint8_t>* out) {
  TreePlace place;
  ResourceError e = PlaceOfTree(stub, size, &place);
  std::vector<Resource> tree;
  if (e.ok()) e = ChangedTree(stub, size, place, resources, &tree);
  if (!e.ok()) return e;

  uint64_t total = 0;
  for (const Resource& r : tree) total += r.data.size();
  if (total > kLargestStub) return {ResourceFault::kStubTooLarge};
  const std::vector<uint8_t> written = WriteResourceTree(tree, place.treeRva);
  const uint64_t newVsize = uint64_t(place.treeAt) + written.size();
  const uint64_t newRaw = AlignUp(newVsize, place.fileAlignment);
  const uint64_t newImage = AlignUp(uint64_t(place.sectionRva) + newVsize, place.sectionAlignment);
  if (uint64_t(place.rawAt) + newRaw > kLargestStub || newImage > kLargestStub) {
    return {ResourceFault::kStubTooLarge};
  }

  const uint32_t optional = place.pe.optional;
  std::vector<uint8_t>& image = *out;
  image.assign(stub, stub + place.rawAt + place.treeAt);
  image.insert(image.end(), written.begin(), written.end());
  image.resize(size_t(place.rawAt + newRaw), 0);
  uint8_t* header = &image[place.header];
  Put32(header + kVirtualSize, uint32_t(newVsize));
  Put32(header + kRawSize, uint32_t(newRaw));
  const uint32_t characteristics = Le32(header + kCharacteristics);
  for (const auto& sum : {std::make_pair(kContainsCode, kSizeOfCode),
                          std::make_pair(kContainsInitializedData, kSizeOfInitializedData)}) {
    uint8_t* field = &image[optional + sum.second];
    if ((characteristics & sum.first) && Le32(field) >= place.rawSize) {
      Put32(field, Le32(field) - place.rawSize + uint32_t(newRaw));
    }
  }
  Put32(&image[optional + kSizeOfImage], uint32_t(newImage));
  Put32(&image[place.entry + 4], uint32_t(written.size()));
  Put32(&image[optional + kCheckSum], ImageChecksum(image, optional + kCheckSum));
  return {};
}

}  // namespace qrv
