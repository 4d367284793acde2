// The resource tree of a PE image, written and read. Fields are read and written byte by byte,
// every offset checked against the bytes it points into before it is used.
#include "pack/resource_tree.h"

#include <algorithm>

#include "pack/resource_bytes.h"

namespace qrv {

using namespace resource_bytes;

namespace {

constexpr uint32_t kTableSize = 16;     // IMAGE_RESOURCE_DIRECTORY
constexpr uint32_t kTableCounts = 12;   // NumberOfNamedEntries, then NumberOfIdEntries
constexpr uint32_t kEntrySize = 8;      // IMAGE_RESOURCE_DIRECTORY_ENTRY: name, offset
constexpr uint32_t kDataEntrySize = 16; // IMAGE_RESOURCE_DATA_ENTRY: rva, size, code page, 0
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kLevels = 3;         // type, name, language

// Strings first, in ascending order of their UTF-16 units; then numbers, ascending.
bool NameBefore(const ResourceName& a, const ResourceName& b) {
  if (a.isString != b.isString) return a.isString;
  return a.isString ? a.text < b.text : a.id < b.id;
}

struct TreeReader {
  const uint8_t* tree;
  uint32_t size;
  uint32_t rva;
  std::vector<Resource>* out;
  uint64_t dataSoFar = 0;

  bool Name(uint32_t field, ResourceName* name) const {
    if (!(field & kHighBit)) {
      if (field > 0xFFFF) return false;
      name->isString = false;
      name->id = uint16_t(field);
      return true;
    }
    const uint32_t at = field & ~kHighBit;
    if (!Fits(at, 2, size)) return false;
    const uint32_t length = Le16(tree + at);
    if (length == 0 || !Fits(uint64_t(at) + 2, 2ull * length, size)) return false;
    name->isString = true;
    name->text.clear();
    for (uint32_t i = 0; i < length; ++i) name->text += char16_t(Le16(tree + at + 2 + 2 * i));
    return true;
  }

  // The table at `at` on `level` (0: types), with what the levels above fixed in `r`.
  bool Table(uint32_t at, uint32_t level, Resource r) {
    if (!Fits(at, kTableSize, size)) return false;
    const uint32_t count = uint32_t(Le16(tree + at + kTableCounts)) + Le16(tree + at + kTableCounts + 2);
    if (!Fits(uint64_t(at) + kTableSize, uint64_t(kEntrySize) * count, size)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = tree + at + kTableSize + kEntrySize * i;
      ResourceName name;
      if (!Name(Le32(entry), &name)) return false;
      const uint32_t target = Le32(entry + 4);
      if (level == 0) r.type = name;
      if (level == 1) r.name = name;
      if (level == 2) {
        if (name.isString) return false;
        r.language = name.id;
      }
      if (target & kHighBit) {
        if (level + 1 >= kLevels || !Table(target & ~kHighBit, level + 1, r)) return false;
        continue;
      }
      if (level + 1 != kLevels || !Fits(target, kDataEntrySize, size)) return false;
      const uint32_t dataRva = Le32(tree + target), dataSize = Le32(tree + target + 4);
      // Each resource's bytes once, inside the tree's bytes: a tree that names the same bytes
      // over and over (or its own tables) is not one a linker wrote.
      if (dataRva < rva || !Fits(dataRva - rva, dataSize, size)) return false;
      dataSoFar += dataSize;
      if (dataSoFar > size || out->size() >= size / kDataEntrySize) return false;
      r.codePage = Le32(tree + target + 8);
      r.data.assign(reinterpret_cast<const char*>(tree) + (dataRva - rva), dataSize);
      out->push_back(r);
    }
    return true;
  }
};

void AppendName(std::vector<uint8_t>& strings, const ResourceName& name) {
  Append16(strings, uint32_t(name.text.size()));
  for (char16_t c : name.text) Append16(strings, c);
}

}  // namespace

bool operator==(const ResourceName& a, const ResourceName& b) {
  return a.isString == b.isString && (a.isString ? a.text == b.text : a.id == b.id);
}

bool operator==(const Resource& a, const Resource& b) {
  return a.type == b.type && a.name == b.name && a.language == b.language &&
         a.codePage == b.codePage && a.data == b.data;
}

bool ReadResourceTree(const uint8_t* tree, uint32_t size, uint32_t rva,
                      std::vector<Resource>* resources) {
  resources->clear();
  TreeReader reader{tree, size, rva, resources};
  return reader.Table(0, 0, Resource());
}

namespace {

// The tree's shape: the resources sorted by type, name and language, the groups of one type and
// of one name inside it ([first, end) of the sorted list), and where each part of the tree goes:
// the root, the name tables of every type, the language tables of every name, the data entries,
// the strings, the data.
struct TreeShape {
  struct Group {
    size_t first, end;
  };
  std::vector<const Resource*> sorted;
  std::vector<Group> types, names;
  std::vector<uint32_t> nameTableAt, languageTableAt;
  uint32_t dataEntriesAt = 0, stringsAt = 0;
};

TreeShape ShapeOf(const std::vector<Resource>& resources) {
  TreeShape shape;
  std::vector<const Resource*>& sorted = shape.sorted;
  for (const Resource& r : resources) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
    if (!(a->type == b->type)) return NameBefore(a->type, b->type);
    if (!(a->name == b->name)) return NameBefore(a->name, b->name);
    return a->language < b->language;
  });
  std::vector<TreeShape::Group>& types = shape.types;
  std::vector<TreeShape::Group>& names = shape.names;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || !(sorted[i]->type == sorted[i - 1]->type)) types.push_back({i, i});
    if (types.back().first == i || !(sorted[i]->name == sorted[i - 1]->name)) {
      names.push_back({i, i});
    }
    types.back().end = names.back().end = i + 1;
  }

  uint32_t at = kTableSize + kEntrySize * uint32_t(types.size());
  size_t nameIndex = 0;
  for (const TreeShape::Group& t : types) {
    shape.nameTableAt.push_back(at);
    uint32_t count = 0;
    while (nameIndex < names.size() && names[nameIndex].first < t.end) ++count, ++nameIndex;
    at += kTableSize + kEntrySize * count;
  }
  for (const TreeShape::Group& n : names) {
    shape.languageTableAt.push_back(at);
    at += kTableSize + kEntrySize * uint32_t(n.end - n.first);
  }
  shape.dataEntriesAt = at;
  shape.stringsAt = shape.dataEntriesAt + kDataEntrySize * uint32_t(sorted.size());
  return shape;
}

// The three levels of tables, up to the data entries; the names that are strings go into
// `strings`, which the tree holds at shape.stringsAt.
std::vector<uint8_t> TablesOf(const TreeShape& shape, std::vector<uint8_t>* strings) {
  auto nameField = [&](const ResourceName& name) {
    if (!name.isString) return uint32_t(name.id);
    const uint32_t field = (shape.stringsAt + uint32_t(strings->size())) | kHighBit;
    AppendName(*strings, name);
    return field;
  };
  std::vector<uint8_t> tables;
  auto table = [&tables](const std::vector<const Resource*>& list,
                         const ResourceName Resource::*level) {
    uint32_t named = 0;
    for (const Resource* r : list) named += (r->*level).isString ? 1 : 0;
    for (int i = 0; i < 12; ++i) tables.push_back(0);  // characteristics, time, version
    Append16(tables, named);
    Append16(tables, uint32_t(list.size()) - named);
  };

  // Root: one entry per type.
  std::vector<const Resource*> firsts;
  for (const TreeShape::Group& t : shape.types) firsts.push_back(shape.sorted[t.first]);
  table(firsts, &Resource::type);
  for (size_t i = 0; i < shape.types.size(); ++i) {
    Append32(tables, nameField(firsts[i]->type));
    Append32(tables, shape.nameTableAt[i] | kHighBit);
  }
  // Each type: one entry per name.
  size_t nameIndex = 0;
  for (const TreeShape::Group& t : shape.types) {
    firsts.clear();
    std::vector<size_t> which;
    for (; nameIndex < shape.names.size() && shape.names[nameIndex].first < t.end; ++nameIndex) {
      firsts.push_back(shape.sorted[shape.names[nameIndex].first]);
      which.push_back(nameIndex);
    }
    table(firsts, &Resource::name);
    for (size_t i = 0; i < firsts.size(); ++i) {
      Append32(tables, nameField(firsts[i]->name));
      Append32(tables, shape.languageTableAt[which[i]] | kHighBit);
    }
  }
  // Each name: one entry per language, pointing at its data entry.
  for (const TreeShape::Group& n : shape.names) {
    for (int i = 0; i < 14; ++i) tables.push_back(0);  // no named languages
    Append16(tables, uint32_t(n.end - n.first));
    for (size_t i = n.first; i < n.end; ++i) {
      Append32(tables, shape.sorted[i]->language);
      Append32(tables, shape.dataEntriesAt + kDataEntrySize * uint32_t(i));
    }
  }
  return tables;
}

}  // namespace

std::vector<uint8_t> WriteResourceTree(const std::vector<Resource>& resources, uint32_t rva) {
  const TreeShape shape = ShapeOf(resources);
  std::vector<uint8_t> strings;
  std::vector<uint8_t> out = TablesOf(shape, &strings);
  out.resize(shape.stringsAt);  // the data entries, filled below
  out.insert(out.end(), strings.begin(), strings.end());
  for (size_t i = 0; i < shape.sorted.size(); ++i) {
    while ((rva + out.size()) % kResourceDataAlignment) out.push_back(0);
    uint8_t* entry = &out[shape.dataEntriesAt + kDataEntrySize * i];
    Put32(entry, rva + uint32_t(out.size()));
    Put32(entry + 4, uint32_t(shape.sorted[i]->data.size()));
    Put32(entry + 8, shape.sorted[i]->codePage);
    out.insert(out.end(), shape.sorted[i]->data.begin(), shape.sorted[i]->data.end());
  }
  return out;
}

}  // namespace qrv
