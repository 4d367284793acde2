// The resource tree of a PE image: the resources as values, the tree written at an address and
// read back.
//
//   std::vector<Resource> resources;
//   if (!ReadResourceTree(tree, size, rva, &resources)) ...;   // every byte inside the tree
//   ... change resources ...
//   std::vector<uint8_t> written = WriteResourceTree(resources, rva);
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace qrv {

constexpr uint16_t kResourceIcon = 3;         // RT_ICON
constexpr uint16_t kResourceGroupIcon = 14;   // RT_GROUP_ICON
constexpr uint16_t kResourceVersion = 16;     // RT_VERSION
constexpr uint16_t kResourceManifest = 24;    // RT_MANIFEST
constexpr uint16_t kStubIconGroup = 101;
constexpr uint16_t kStubVersionBlock = 1;
constexpr uint16_t kStubManifest = 1;
constexpr uint16_t kStubLanguage = 0x0411;    // Japanese
constexpr uint32_t kResourceDataAlignment = 8;  // of every resource's bytes in the tree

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

}  // namespace qrv
