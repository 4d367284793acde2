// The resource tree of a PE image, the .ico file, the version block, and the stub written anew
// with the author's icon and version block. Fields are read and written byte by byte, every
// offset checked against the bytes it points into before it is used.
#include "pack/resources.h"

#include <string.h>

#include <algorithm>
#include <set>

namespace qrv {

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to 32 unsigned bits before its shift, since a byte promoted to int and
// shifted by 24 could reach the sign bit.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Stores only the low 16 bits of `v`, which is why Put32 can pass its whole value for the low
// half.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
  Append16(out, v);
  Append16(out, v >> 16);
}
// Counts from the start of `out`, so the alignment is relative to that buffer; `boundary` must not
// be 0.
void PadTo(std::vector<uint8_t>& out, size_t boundary) {
  while (out.size() % boundary) out.push_back(0);
}

// n bytes at `offset` lie inside `size` bytes (cannot wrap).
bool Fits(uint64_t offset, uint64_t n, uint64_t size) { return n <= size && offset <= size - n; }

// ---- the tree's layout ----------------------------------------------------------------------

constexpr uint32_t kTableSize = 16;     // IMAGE_RESOURCE_DIRECTORY
constexpr uint32_t kTableCounts = 12;   // NumberOfNamedEntries, then NumberOfIdEntries
constexpr uint32_t kEntrySize = 8;      // IMAGE_RESOURCE_DIRECTORY_ENTRY: name, offset
constexpr uint32_t kDataEntrySize = 16; // IMAGE_RESOURCE_DATA_ENTRY: rva, size, code page, 0
// In an entry's name field the bit marks an offset to a string instead of a number; in its offset
// field it marks a further table instead of a data entry.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kLevels = 3;         // type, name, language
constexpr uint32_t kDataAlignment = 8;

// Strings first, in ascending order of their UTF-16 units; then numbers, ascending.
bool NameBefore(const ResourceName& a, const ResourceName& b) {
  if (a.isString != b.isString) return a.isString;
  return a.isString ? a.text < b.text : a.id < b.id;
}

// Walks a tree depth first and appends one Resource to `out` for each data entry. Offsets in the
// tables count from `tree`; only the data's place is an rva, from which `rva`, the tree's own, is
// subtracted. `size` bounds every read.
struct TreeReader {
  const uint8_t* tree;
  uint32_t size;
  uint32_t rva;
  std::vector<Resource>* out;
  // The data sizes summed over the whole walk, not over one table; 64 bits wide so that the sum
  // cannot wrap before it is compared.
  uint64_t dataSoFar = 0;

  bool Name(uint32_t field, ResourceName* name) const {
    if (!(field & kHighBit)) {
      // Without the high bit the field is a number, and ids are 16 bits wide; anything larger is
      // refused rather than cut.
      if (field > 0xFFFF) return false;
      name->isString = false;
      name->id = uint16_t(field);
      return true;
    }
    const uint32_t at = field & ~kHighBit;
    if (!Fits(at, 2, size)) return false;
    const uint32_t length = Le16(tree + at);
    // The length counts UTF-16 units: a name of length 3 at offset 100 has its text in bytes 102
    // to 107. An empty string name is refused.
    if (length == 0 || !Fits(uint64_t(at) + 2, 2ull * length, size)) return false;
    name->isString = true;
    name->text.clear();
    for (uint32_t i = 0; i < length; ++i) name->text += char16_t(Le16(tree + at + 2 + 2 * i));
    return true;
  }

  // The table at `at` on `level` (0: types), with what the levels above fixed in `r`.
  bool Table(uint32_t at, uint32_t level, Resource r) {
    if (!Fits(at, kTableSize, size)) return false;
    // Named and numbered entries stand in one run, so both counts are added and the entries read
    // alike.
    const uint32_t count = uint32_t(Le16(tree + at + kTableCounts)) + Le16(tree + at + kTableCounts + 2);
    // Checks the whole run of entries at once, so the loop may read each of them without a check
    // of its own.
    if (!Fits(uint64_t(at) + kTableSize, uint64_t(kEntrySize) * count, size)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = tree + at + kTableSize + kEntrySize * i;
      ResourceName name;
      if (!Name(Le32(entry), &name)) return false;
      const uint32_t target = Le32(entry + 4);
      // `r` is this call's own copy: a table below fills in its level without disturbing the type
      // or name that the remaining entries here still need.
      if (level == 0) r.type = name;
      if (level == 1) r.name = name;
      if (level == 2) {
        // A language is a number in Resource, so a string has no place on this level.
        if (name.isString) return false;
        r.language = name.id;
      }
      if (target & kHighBit) {
        // A table may only lead to one on the next level down, so the recursion ends after three
        // levels even where an offset points back at its own table.
        if (level + 1 >= kLevels || !Table(target & ~kHighBit, level + 1, r)) return false;
        continue;
      }
      // Data entries are accepted on the language level only; a shorter branch makes the whole
      // tree invalid.
      if (level + 1 != kLevels || !Fits(target, kDataEntrySize, size)) return false;
      const uint32_t dataRva = Le32(tree + target), dataSize = Le32(tree + target + 4);
      // Each resource's bytes once, inside the tree's bytes: a tree that names the same bytes
      // over and over (or its own tables) is not one a linker wrote.
      if (dataRva < rva || !Fits(dataRva - rva, dataSize, size)) return false;
      dataSoFar += dataSize;
      // Bounds what the copies below can take: all data together no more than the tree's size, and
      // no more resources than 16-byte data entries would fit. A tree of 4096 bytes can yield 256
      // resources at most.
      if (dataSoFar > size || out->size() >= size / kDataEntrySize) return false;
      r.codePage = Le32(tree + target + 8);
      // The bytes are copied, so the resources do not depend on the tree's buffer afterwards.
      r.data.assign(reinterpret_cast<const char*>(tree) + (dataRva - rva), dataSize);
      out->push_back(r);
    }
    return true;
  }
};

// The counterpart of TreeReader::Name: a 16-bit count of units, then the units, with no NUL at the
// end.
void AppendName(std::vector<uint8_t>& strings, const ResourceName& name) {
  Append16(strings, uint32_t(name.text.size()));
  for (char16_t c : name.text) Append16(strings, c);
}

}  // namespace

// Only the member that `isString` selects is compared, so an id left over in a string name makes
// no difference. The grouping in ShapeOf relies on this.
bool operator==(const ResourceName& a, const ResourceName& b) {
  return a.isString == b.isString && (a.isString ? a.text == b.text : a.id == b.id);
}

bool operator==(const Resource& a, const Resource& b) {
  return a.type == b.type && a.name == b.name && a.language == b.language &&
         a.codePage == b.codePage && a.data == b.data;
}

// `rva` is the address the tree has in its image. After false, `resources` may still hold the
// entries read before the damage, so it must not be used as a result.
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
  // Points into the caller's vector, which must stay unchanged for as long as the shape is used.
  std::vector<const Resource*> sorted;
  std::vector<Group> types, names;
  // Parallel to `types` and `names`: nameTableAt[i] belongs to types[i], languageTableAt[i] to
  // names[i].
  std::vector<uint32_t> nameTableAt, languageTableAt;
  uint32_t dataEntriesAt = 0, stringsAt = 0;
};

// Fixes every offset before a byte is written, because tables point forward to tables that come
// later. With a single resource the root is at 0 (16 + 8 bytes), the name table at 24, the
// language table at 48, the data entry at 72 and the strings at 88.
TreeShape ShapeOf(const std::vector<Resource>& resources) {
  TreeShape shape;
  std::vector<const Resource*>& sorted = shape.sorted;
  for (const Resource& r : resources) sorted.push_back(&r);
  // The PE format wants the entries of each table in ascending order. The sort also brings equal
  // types and names together, which the grouping below needs; resources equal in all three keep
  // the caller's order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
    if (!(a->type == b->type)) return NameBefore(a->type, b->type);
    if (!(a->name == b->name)) return NameBefore(a->name, b->name);
    return a->language < b->language;
  });
  std::vector<TreeShape::Group>& types = shape.types;
  std::vector<TreeShape::Group>& names = shape.names;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || !(sorted[i]->type == sorted[i - 1]->type)) types.push_back({i, i});
    // A new type opens a new name group even if the name is the same as before: name 1 under type
    // 3 and name 1 under type 14 need separate language tables.
    if (types.back().first == i || !(sorted[i]->name == sorted[i - 1]->name)) {
      names.push_back({i, i});
    }
    // Both open groups grow with each resource, so their ends are right when the loop stops and
    // need no closing step.
    types.back().end = names.back().end = i + 1;
  }

  uint32_t at = kTableSize + kEntrySize * uint32_t(types.size());
  size_t nameIndex = 0;
  // The name groups follow the order of the types, so one index runs through them all and is not
  // set back between types.
  for (const TreeShape::Group& t : types) {
    shape.nameTableAt.push_back(at);
    uint32_t count = 0;
    while (nameIndex < names.size() && names[nameIndex].first < t.end) ++count, ++nameIndex;
    at += kTableSize + kEntrySize * count;
  }
  // Each resource of a name group is one language entry, so the group's length gives the table's
  // size.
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
  // Besides returning the field, this appends a string name to `strings`, so it is to be called
  // once per entry written. The offset is where the string will end up: after a first name of 4
  // units (2 + 8 bytes) the next one gets stringsAt + 10. Equal names under different entries are
  // stored again.
  auto nameField = [&](const ResourceName& name) {
    if (!name.isString) return uint32_t(name.id);
    const uint32_t field = (shape.stringsAt + uint32_t(strings->size())) | kHighBit;
    AppendName(*strings, name);
    return field;
  };
  std::vector<uint8_t> tables;
  auto table = [&tables](const std::vector<const Resource*>& list,
                         const ResourceName Resource::*level) {
    // The count of strings comes first in the table, matching NameBefore, which puts the string
    // entries ahead of the numbers.
    uint32_t named = 0;
    for (const Resource* r : list) named += (r->*level).isString ? 1 : 0;
    for (int i = 0; i < 12; ++i) tables.push_back(0);  // characteristics, time, version
    Append16(tables, named);
    Append16(tables, uint32_t(list.size()) - named);
  };

  // Root: one entry per type.
  std::vector<const Resource*> firsts;
  // The first resource of a group can stand for the whole group, since all of them share the type.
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
    // For each entry of this table, its index in shape.names, which counts on across the types
    // while `firsts` starts again at 0.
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
    // 14 is the 12 header bytes plus the 16-bit count of named entries.
    for (int i = 0; i < 14; ++i) tables.push_back(0);  // no named languages
    Append16(tables, uint32_t(n.end - n.first));
    for (size_t i = n.first; i < n.end; ++i) {
      Append32(tables, shape.sorted[i]->language);
      // Written without the high bit, which marks it as a data entry. `i` is the place in the
      // sorted list, the same index by which WriteResourceTree fills the entries.
      Append32(tables, shape.dataEntriesAt + kDataEntrySize * uint32_t(i));
    }
  }
  return tables;
}

}  // namespace

// `rva` must be the address the tree will have in the image: the data entries hold addresses,
// while all other offsets count from the tree's start. The order of `resources` does not matter,
// as ShapeOf sorts them.
std::vector<uint8_t> WriteResourceTree(const std::vector<Resource>& resources, uint32_t rva) {
  const TreeShape shape = ShapeOf(resources);
  std::vector<uint8_t> strings;
  std::vector<uint8_t> out = TablesOf(shape, &strings);
  // The tables end exactly at dataEntriesAt, so this adds one zeroed 16-byte entry per resource;
  // the last field of each stays zero.
  out.resize(shape.stringsAt);  // the data entries, filled below
  out.insert(out.end(), strings.begin(), strings.end());
  // The address is aligned, not the offset: with rva 0x5004 and 90 bytes written, two zeros put
  // the data at offset 92, address 0x5060. Nothing is padded after the last data, so the result
  // may end off a boundary.
  for (size_t i = 0; i < shape.sorted.size(); ++i) {
    while ((rva + out.size()) % kDataAlignment) out.push_back(0);
    // Taken after the padding and used up before the insert below, since either can move the
    // vector's storage.
    uint8_t* entry = &out[shape.dataEntriesAt + kDataEntrySize * i];
    Put32(entry, rva + uint32_t(out.size()));
    Put32(entry + 4, uint32_t(shape.sorted[i]->data.size()));
    Put32(entry + 8, shape.sorted[i]->codePage);
    out.insert(out.end(), shape.sorted[i]->data.begin(), shape.sorted[i]->data.end());
  }
  return out;
}

// ---- the .ico file --------------------------------------------------------------------------

namespace {

constexpr uint32_t kIconHeaderSize = 6;       // reserved 0, type 1, count
constexpr uint32_t kIconEntrySize = 16;       // ICONDIRENTRY
constexpr uint32_t kGroupEntrySize = 14;      // GRPICONDIRENTRY: the file offset becomes an id
constexpr uint32_t kBitmapHeaderSize = 40;    // BITMAPINFOHEADER
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Looks at the signature alone; nothing further inside a PNG image is checked.
bool IsPng(const std::string& image) {
  return image.size() >= sizeof kPngSignature &&
         std::equal(kPngSignature, kPngSignature + sizeof kPngSignature,
                    reinterpret_cast<const uint8_t*>(image.data()));
}

// A DIB as an icon image holds it: the header (the three sizes Windows knows), a colour table,
// the XOR pixels and the AND mask, each row on 4 bytes, the height counting both. `bitCount`
// gets the pixels' depth.
bool IsIconBitmap(const std::string& image, uint16_t* bitCount) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.data());
  if (image.size() < kBitmapHeaderSize) return false;
  const uint32_t headerSize = Le32(p);
  // Read as signed, so that the negative height of a top-down bitmap fails the range check below
  // instead of passing for a huge number.
  const int32_t width = int32_t(Le32(p + 4)), height = int32_t(Le32(p + 8));
  const uint32_t planes = Le16(p + 12), bits = Le16(p + 14), compression = Le32(p + 16);
  uint32_t colours = Le32(p + 32);
  if (headerSize != 40 && headerSize != 108 && headerSize != 124) return false;
  // The height counts the colour rows and the mask rows together, hence twice the limit of the
  // width and always even.
  if (width < 1 || width > 256 || height < 2 || height > 512 || height % 2 != 0) return false;
  if (planes != 1 || compression != 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // In a DIB header 0 stands for the full table of the depth: 16 colours at 4 bits. Above 8 bits 0
  // means that there is no table.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  if (colours > 256) return false;
  // A 32 by 32 image of 4 bits has a height field of 64, colour rows of 16 bytes and mask rows of
  // 4. It needs 40 + 4 * 16 + (16 + 4) * 32 = 744 bytes.
  const uint64_t xorRow = (uint64_t(width) * bits + 31) / 32 * 4;
  const uint64_t andRow = (uint64_t(width) + 31) / 32 * 4;
  const uint64_t needed = headerSize + 4ull * colours + (xorRow + andRow) * uint64_t(height / 2);
  // Too few bytes are refused; bytes beyond the needed ones are let through and stay part of the
  // image.
  if (image.size() < needed) return false;
  *bitCount = uint16_t(bits);
  return true;
}

}  // namespace

const char* IconErrorText(IconError error) {
  switch (error) {
    case IconError::kNone: return "no error";
    case IconError::kTooShort: return "the file is too short for an icon file's header and directory";
    case IconError::kNotIcon: return "the header is not that of an icon file (reserved 0, type 1)";
    case IconError::kNoImages: return "the icon file holds no image";
    case IconError::kTooManyImages: return "the icon file holds more than 16 images";
    case IconError::kImageOutside: return "an image reaches past the end of the file";
    case IconError::kBadImage: return "an image is neither a bitmap (DIB) nor a PNG file";
  }
  return "unknown error";
}

// `which` is the index of the image under examination, so it names the culprit for kImageOutside
// and kBadImage; for errors of the header it stays 0. On an error `images` holds the images
// accepted before it.
IconError ParseIcon(const std::string& file, std::vector<IconImage>* images, unsigned* which) {
  images->clear();
  *which = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
  if (file.size() < kIconHeaderSize) return IconError::kTooShort;
  if (Le16(p) != 0 || Le16(p + 2) != 1) return IconError::kNotIcon;
  const uint32_t count = Le16(p + 4);
  if (count == 0) return IconError::kNoImages;
  if (count > kMaxIconImages) return IconError::kTooManyImages;
  // The whole directory must be there before the loop reads it: three images need 6 + 3 * 16 = 54
  // bytes.
  if (!Fits(kIconHeaderSize, uint64_t(kIconEntrySize) * count, file.size())) return IconError::kTooShort;
  for (uint32_t i = 0; i < count; ++i) {
    *which = i;
    const uint8_t* e = p + kIconHeaderSize + kIconEntrySize * i;
    const uint32_t size = Le32(e + 8), offset = Le32(e + 12);
    // The offset counts from the start of the file. This check also keeps substr below from
    // throwing or returning fewer bytes than asked for.
    if (!Fits(offset, size, file.size())) return IconError::kImageOutside;
    IconImage image;
    // The directory's bytes are kept as they stand, including a 0, by which the format writes 256;
    // they are not compared with the size in the bitmap's own header.
    image.width = e[0];
    image.height = e[1];
    image.colourCount = e[2];
    image.planes = Le16(e + 4);
    image.bitCount = Le16(e + 6);
    image.bytes = file.substr(offset, size);
    image.png = IsPng(image.bytes);
    // Stays 32 for a PNG image; for a bitmap IsIconBitmap puts in the depth from its header.
    uint16_t bits = 32;  // a PNG icon image is 32-bit RGBA
    if (!image.png && !IsIconBitmap(image.bytes, &bits)) return IconError::kBadImage;
    // Zeros in the directory are filled in, because ReplaceIcon copies both fields into the group
    // entry, by which Windows chooses among the images.
    if (image.planes == 0) image.planes = 1;
    if (image.bitCount == 0) image.bitCount = bits;
    images->push_back(image);
  }
  return IconError::kNone;
}

// ---- the version block ----------------------------------------------------------------------

namespace {

// Indexed by VersionKey, so the order must be that of the enumeration; the assertion below notices
// only a differing count.
constexpr const char* kVersionKeyNames[] = {"FileDescription", "ProductName",    "CompanyName",
                                            "FileVersion",     "ProductVersion", "LegalCopyright",
                                            "OriginalFilename"};
static_assert(sizeof kVersionKeyNames / sizeof kVersionKeyNames[0] == size_t(VersionKey::kCount),
              "one name per key");

constexpr uint32_t kFixedInfoSize = 52;  // VS_FIXEDFILEINFO: 13 DWORDs
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStructVersion = 0x00010000;
constexpr uint32_t kFlagsMask = 0x3F;
constexpr uint32_t kOsNtWindows32 = 0x40004;
constexpr uint32_t kFileTypeApp = 1;
// The kind also sets the unit of a node's value length: bytes for a binary value, UTF-16 units for
// text.
constexpr uint16_t kBinaryValue = 0, kTextValue = 1;
// A node stores its own length in 16 bits.
constexpr uint32_t kMaxNodeLength = 0xFFFF;

// Widens each char by itself, which gives the right text for ASCII only; the keys passed here are
// all ASCII.
std::u16string Ascii16(const char* text) {
  std::u16string out;
  while (*text) out += char16_t(*text++);
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool Utf16Of(const std::string& utf8, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t c = uint8_t(utf8[i]);
    uint32_t cp, n;
    // Leads 0x80 to 0xC1 fall through to the refusal: they are continuation bytes, or leads that
    // could only begin an overlong form. `n` is the number of bytes that follow.
    if (c < 0x80) cp = c, n = 0;
    else if (c >= 0xC2 && c < 0xE0) cp = c & 0x1F, n = 1;
    else if (c >= 0xE0 && c < 0xF0) cp = c & 0x0F, n = 2;
    else if (c >= 0xF0 && c < 0xF5) cp = c & 0x07, n = 3;
    else return false;
    // `i` is below the size here, so the subtraction cannot wrap; a character cut off by the end
    // of the text is refused.
    if (utf8.size() - i - 1 < n) return false;
    for (uint32_t k = 1; k <= n; ++k) {
      const uint8_t t = uint8_t(utf8[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 passes the checks above and decodes to
    // 0, which is below 0x800 and so overlong.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp < 0xE000)) {
      return false;
    }
    // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its lower ten 0xDE00.
    if (cp >= 0x10000) {
      *out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      *out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *out += char16_t(cp);
    }
    i += n + 1;
  }
  return true;
}

// One node of the block: length, value length, type, the key with its NUL, the value and the
// children, each of the last two on a 4-byte boundary from the node's start (every node starts
// on one). The length counts no padding after the last part. False past 65535 bytes.
bool Node(const std::u16string& key, uint16_t type, const std::vector<uint8_t>& value,
          uint32_t valueLength, const std::vector<std::vector<uint8_t>>& children,
          std::vector<uint8_t>* node) {
  std::vector<uint8_t>& out = *node;
  // Room for the three 16-bit header fields, filled in at the end when the length is known.
  out.assign(6, 0);
  for (char16_t c : key) Append16(out, c);
  Append16(out, 0);
  // Padding is added only ahead of something that follows, so a node without value and children
  // ends right after its key.
  if (!value.empty()) {
    PadTo(out, 4);
    out.insert(out.end(), value.begin(), value.end());
  }
  // A child's length may be odd to the boundary, so each one is padded up to before it is added.
  // The node "Translation" takes 6 + 24 bytes, pads to 32 and ends at 36 with its 4-byte value.
  for (const std::vector<uint8_t>& child : children) {
    PadTo(out, 4);
    out.insert(out.end(), child.begin(), child.end());
  }
  if (out.size() > kMaxNodeLength) return false;
  Put16(&out[0], uint32_t(out.size()));
  Put16(&out[2], valueLength);
  Put16(&out[4], type);
  return true;
}

}  // namespace

// kCount and anything past it give an empty name instead of a read beyond the table.
const char* VersionKeyName(VersionKey key) {
  return key < VersionKey::kCount ? kVersionKeyNames[size_t(key)] : "";
}

// The match is exact, upper and lower case included; `key` is left alone when nothing matches.
bool FindVersionKey(const std::string& name, VersionKey* key) {
  for (size_t i = 0; i < size_t(VersionKey::kCount); ++i) {
    if (name == kVersionKeyNames[i]) {
      *key = VersionKey(i);
      return true;
    }
  }
  return false;
}

// Takes one to four numbers, separated by dots, or by commas that spaces may follow; missing parts
// count as 0. "1.2.3" gives ms 0x00010002 and ls 0x00030000. Neither output is touched on failure.
bool ParseVersionNumbers(const std::string& text, uint32_t* ms, uint32_t* ls) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t count = 0, i = 0;
  char separator = 0;
  while (true) {
    // Reached with four numbers only if a separator followed the fourth, so a fifth part or a
    // trailing separator fails here.
    if (count == 4) return false;
    size_t digits = 0;
    uint32_t value = 0;
    // Six digits at most keep `value` far from overflow; a seventh is then met as a wrong
    // separator and refused.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
      value = value * 10 + uint32_t(text[i++] - '0');
      ++digits;
    }
    // No digits means an empty text, a doubled separator or one at the end, such as "1."; each
    // part must also fit its 16 bits.
    if (digits == 0 || value > 0xFFFF) return false;
    parts[count++] = value;
    if (i == text.size()) break;
    if (text[i] != '.' && text[i] != ',') return false;
    // The first separator settles the style, so "1.2,3" is refused.
    if (separator && text[i] != separator) return false;
    separator = text[i++];
    while (separator == ',' && i < text.size() && text[i] == ' ') ++i;
  }
  *ms = parts[0] << 16 | parts[1];
  *ls = parts[2] << 16 | parts[3];
  return true;
}

// The outer loop goes by key, so the strings come out in the order of VersionKey however `texts`
// is sorted. `which` is set to each text's key before that text is checked and so names the one at
// fault; if only an enclosing node grows too long, it names the last text handled.
VersionError MakeVersionBlock(const std::vector<VersionText>& texts, std::vector<uint8_t>* block,
                              VersionKey* which) {
  uint32_t numbers[4] = {0, 0, 0, 0};  // file MS, LS, product MS, LS
  std::vector<std::vector<uint8_t>> strings;
  for (size_t k = 0; k < size_t(VersionKey::kCount); ++k) {
    for (const VersionText& t : texts) {
      if (size_t(t.key) != k) continue;
      *which = t.key;
      if (t.key == VersionKey::kFileVersion || t.key == VersionKey::kProductVersion) {
        // Selects the pair of high and low words for the file (0, 1) or the product (2, 3).
        // Without such a text the pair stays 0.
        uint32_t* n = numbers + (t.key == VersionKey::kFileVersion ? 0 : 2);
        if (!ParseVersionNumbers(t.utf8, n, n + 1)) return VersionError::kNotNumeric;
      }
      std::u16string value;
      if (!Utf16Of(t.utf8, &value)) return VersionError::kNotText;
      std::vector<uint8_t> bytes;
      for (char16_t c : value) Append16(bytes, c);
      Append16(bytes, 0);
      strings.emplace_back();
      // The value length counts units with the NUL: "1.0" has 4, though its value takes 8 bytes.
      if (!Node(Ascii16(kVersionKeyNames[k]), kTextValue, bytes, uint32_t(value.size() + 1), {},
                &strings.back())) {
        return VersionError::kTooLong;
      }
    }
  }

  std::vector<uint8_t> fixed;
  // 13 values of 4 bytes, the 52 that kFixedInfoSize states; the order is that of the structure
  // and must not change.
  for (uint32_t v : {kFixedSignature, kFixedStructVersion, numbers[0], numbers[1], numbers[2],
                     numbers[3], kFlagsMask, 0u, kOsNtWindows32, kFileTypeApp, 0u, 0u, 0u}) {
    Append32(fixed, v);
  }
  // Readers of version blocks join this language and code page into the key of the string table.
  // The key used below ends in 04b0, hexadecimal for 1200, so the two places have to be changed
  // together.
  std::vector<uint8_t> translation;
  Append16(translation, kStubLanguage);
  Append16(translation, 1200);  // UTF-16

  std::vector<uint8_t> table, stringInfo, var, varInfo;
  // Built from the inside out, since Node copies finished children into their parent. The && stops
  // at the first node that grows too long, before its parent would use it.
  const bool fits =
      Node(Ascii16("041104b0"), kTextValue, {}, 0, strings, &table) &&
      Node(Ascii16("StringFileInfo"), kTextValue, {}, 0, {table}, &stringInfo) &&
      Node(Ascii16("Translation"), kBinaryValue, translation, uint32_t(translation.size()), {},
           &var) &&
      Node(Ascii16("VarFileInfo"), kTextValue, {}, 0, {var}, &varInfo) &&
      Node(Ascii16("VS_VERSION_INFO"), kBinaryValue, fixed, kFixedInfoSize, {stringInfo, varInfo},
           block);
  return fits ? VersionError::kNone : VersionError::kTooLong;
}

// ---- the stub -------------------------------------------------------------------------------

namespace {

// Offsets in a PE32 image: from the "PE\0\0" signature, the optional header and a section
// header.
constexpr uint32_t kNewHeaderPointer = 0x3C;
constexpr uint32_t kSectionCount = 6, kOptionalSize = 20, kOptional = 24;
constexpr uint32_t kPe32Magic = 0x10B;
// These count from the start of the optional header; those of the line above count from the
// signature.
constexpr uint32_t kSizeOfCode = 4, kSizeOfInitializedData = 8, kSectionAlignment = 32,
                   kFileAlignment = 36, kSubsystemVersion = 48, kSizeOfImage = 56,
                   kCheckSum = 64, kDirectoryCount = 92, kDirectories = 96;
// Indexes into the data directories, not offsets; each directory takes 8 bytes, an address and a
// size.
constexpr uint32_t kResourceDirectory = 2, kCertificateDirectory = 4;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kVirtualSize = 8, kVirtualAddress = 12, kRawSize = 16, kRawPointer = 20,
                   kCharacteristics = 36;
constexpr uint32_t kContainsCode = 0x20, kContainsInitializedData = 0x40;
// Keeps the image's sizes and offsets well inside the 32-bit header fields they are written to.
constexpr uint64_t kLargestStub = 0x7FFFFFFF;

struct PeLayout {
  uint32_t optional = 0;  // file offset of the optional header
  uint32_t optionalSize = 0;
  uint32_t directories = 0;  // how many data directories the header has
  uint32_t sections = 0;     // file offset of the section table
  uint32_t sectionCount = 0;
};

// Finds the headers and proves that they lie inside the file. Callers then read the optional
// header's fixed fields and the section table without further checks.
bool ReadPeLayout(const uint8_t* p, uint32_t size, PeLayout* pe) {
  if (size < kNewHeaderPointer + 4 || p[0] != 'M' || p[1] != 'Z') return false;
  const uint32_t at = Le32(p + kNewHeaderPointer);
  if (!Fits(at, kOptional, size) || Le32(p + at) != 0x00004550) return false;  // "PE\0\0"
  pe->optional = at + kOptional;
  pe->optionalSize = Le16(p + at + kOptionalSize);
  pe->sectionCount = Le16(p + at + kSectionCount);
  // The fixed part up to the directories takes 96 bytes; a smaller header would put the fields
  // read later outside it.
  if (pe->optionalSize < kDirectories || !Fits(pe->optional, pe->optionalSize, size)) return false;
  if (Le16(p + pe->optional) != kPe32Magic) return false;
  // The header's own count is cut to what its size has room for: a size of 224 holds (224 - 96) /
  // 8 = 16 directories.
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
    // Skips the two words of the checksum field. `i` takes even values only, so `field` must be
    // even for this to match.
    if (i == field || i == field + 2) continue;
    // In a file of odd length the last byte counts as the low half of a word whose high half is 0.
    sum += image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    // Folds the carry back in: 0xFFFF + 2 = 0x10001 becomes 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + image.size());
}

bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }
// Works in 64 bits, so rounding up near 4 GiB cannot wrap; 0x1234 aligned to 0x200 is 0x1400.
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
    // The id is the last field of the 14-byte entry, at bytes 12 and 13, where ReplaceIcon writes
    // it too.
    ids.insert(Le16(p + at + 12));
  }
  return ids;
}

// Our icon group 101 and its images out, the author's in: images under the lowest ids that no
// remaining RT_ICON has.
void ReplaceIcon(std::vector<Resource>& resources, const std::vector<IconImage>& icon) {
  // The ids are gathered in a first pass over all groups, because an image that another group also
  // names must outlive ours.
  std::set<uint16_t> dropped, kept;
  for (const Resource& r : resources) {
    if (!IsId(r.type, kResourceGroupIcon)) continue;
    std::set<uint16_t> ids = IconIdsOf(r.data);
    (IsId(r.name, kStubIconGroup) ? dropped : kept).insert(ids.begin(), ids.end());
  }
  std::set<uint16_t> used;
  std::vector<Resource> next;
  for (const Resource& r : resources) {
    // The language is not looked at, so the group goes in every language it has.
    if (IsId(r.type, kResourceGroupIcon) && IsId(r.name, kStubIconGroup)) continue;
    if (IsId(r.type, kResourceIcon) && !r.name.isString) {
      // Only images named by our group alone are dropped; one that no group names at all is kept.
      if (dropped.count(r.name.id) && !kept.count(r.name.id)) continue;
      // Ids still in use are reserved, so that a new image cannot take over one that another group
      // refers to.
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
  // `id` only moves forward: with id 2 in use, two new images get 1 and 3.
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
    // From here one 14-byte group entry is written, in the order of the file's directory entry,
    // except that the id takes the place of the file offset.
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
  // Appending at the end is enough, since WriteResourceTree sorts.
  next.push_back(group);
  resources.swap(next);
}

void ReplaceVersion(std::vector<Resource>& resources, const std::vector<uint8_t>& block) {
  // Removes the block in every language, so that the new one is the only one left under this name.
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

}  // namespace

const char* StubErrorText(StubError error) {
  switch (error) {
    case StubError::kNone: return "no error";
    case StubError::kNotPe: return "the extractor image is not a 32-bit Windows program (PE32)";
    case StubError::kNoResources: return "the extractor image has no resources";
    case StubError::kResourcesNotLast:
      return "the extractor image's resources are not the last part of its last section and "
             "of the file";
    case StubError::kSigned:
      return "the extractor image is signed; its signature would no longer hold";
    case StubError::kBadTree: return "the extractor image's resource tree is damaged";
    case StubError::kPngIcon:
      return "an image of the icon is PNG-compressed, which the Windows versions this extractor "
             "is made for (before Vista) cannot show; use an icon file of bitmap images";
    case StubError::kTooLarge: return "the extractor image would reach 2 GiB";
  }
  return "unknown error";
}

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
  // Looks at the major subsystem version; 6 is Vista, the first Windows to show PNG icon images.
  // An image that is no PE32 gives false as well.
  return ReadPeLayout(stub, size, &pe) && Le16(stub + pe.optional + kSubsystemVersion) >= 6;
}

namespace {

// Where the resource tree of a stub lies: its directory entry in the optional header, the last
// section, which holds it, and the tree's place inside that section.
struct TreePlace {
  PeLayout pe;
  uint32_t entry;  // file offset of the resource directory's entry (rva, size)
  // treeAt is a difference of addresses, but holds in the file too: the tree begins at rawAt +
  // treeAt.
  uint32_t treeRva, treeSize, treeAt;  // treeAt: inside the section
  uint32_t fileAlignment, sectionAlignment;
  uint32_t header;  // file offset of the last section's header
  uint32_t sectionRva, vsize, rawSize, rawAt;
};

// The tree must lie in the last section, in the image and in the file, which ends the file; the
// tree must end it but for the padding of its data.
StubError PlaceOfTree(const uint8_t* stub, uint32_t size, TreePlace* place) {
  // `place` is filled while the checks go on, so it is complete only when the result is kNone.
  PeLayout& pe = place->pe;
  if (!ReadPeLayout(stub, size, &pe)) return StubError::kNotPe;
  const uint8_t* opt = stub + pe.optional;
  if (pe.directories <= kResourceDirectory) return StubError::kNoResources;
  place->entry = pe.optional + kDirectories + 8 * kResourceDirectory;
  const uint32_t treeRva = place->treeRva = Le32(stub + place->entry);
  const uint32_t treeSize = place->treeSize = Le32(stub + place->entry + 4);
  if (treeRva == 0 || treeSize == 0) return StubError::kNoResources;
  if (pe.directories > kCertificateDirectory &&
      Le32(opt + kDirectories + 8 * kCertificateDirectory + 4) != 0) {
    return StubError::kSigned;
  }
  place->fileAlignment = Le32(opt + kFileAlignment);
  place->sectionAlignment = Le32(opt + kSectionAlignment);
  // Zero is refused here too, which AlignUp needs, as it divides by these values.
  if (!IsPowerOfTwo(place->fileAlignment) || !IsPowerOfTwo(place->sectionAlignment)) {
    return StubError::kNotPe;
  }

  const uint8_t* last = nullptr;
  for (uint32_t i = 0; i < pe.sectionCount; ++i) {
    const uint8_t* s = stub + pe.sections + kSectionHeaderSize * i;
    const uint32_t rva = Le32(s + kVirtualAddress), vsize = Le32(s + kVirtualSize);
    // Compares a difference instead of rva + vsize, which could wrap in 32 bits.
    if (treeRva >= rva && treeRva - rva < vsize) last = s;
  }
  if (!last) return StubError::kResourcesNotLast;
  place->header = uint32_t(last - stub);
  const uint32_t sectionRva = place->sectionRva = Le32(last + kVirtualAddress);
  const uint32_t vsize = place->vsize = Le32(last + kVirtualSize);
  const uint32_t rawSize = place->rawSize = Le32(last + kRawSize);
  const uint32_t rawAt = place->rawAt = Le32(last + kRawPointer);
  for (uint32_t i = 0; i < pe.sectionCount; ++i) {
    const uint8_t* s = stub + pe.sections + kSectionHeaderSize * i;
    if (s == last) continue;
    // Every other section must start at a lower address and end in the file before this one, so
    // the section can grow without running into a neighbour.
    if (Le32(s + kVirtualAddress) >= sectionRva ||
        uint64_t(Le32(s + kRawPointer)) + Le32(s + kRawSize) > rawAt) {
      return StubError::kResourcesNotLast;
    }
  }
  const uint32_t treeAt = place->treeAt = treeRva - sectionRva;
  // The section's bytes must end the file and cover its whole virtual size, and the tree must end
  // less than 8 bytes before the section does. The order matters: once the third test has passed,
  // the subtraction in the last cannot wrap.
  if (uint64_t(rawAt) + rawSize != size || vsize > rawSize ||
      uint64_t(treeAt) + treeSize > vsize || vsize - (treeAt + treeSize) >= kDataAlignment) {
    return StubError::kResourcesNotLast;
  }
  return StubError::kNone;
}

// The stub's own tree with the icon and the version block in place of its own.
StubError ChangedTree(const uint8_t* stub, uint32_t size, const TreePlace& place,
                      const StubResources& resources, std::vector<Resource>* tree,
                      unsigned* which) {
  const uint32_t treeAt = place.treeAt;
  // The reader gets everything up to the section's end, not just treeSize bytes, so data reaching
  // into the final padding is still accepted.
  if (!ReadResourceTree(stub + place.rawAt + treeAt, place.vsize - treeAt, place.treeRva, tree)) {
    return StubError::kBadTree;
  }
  // A null icon or version pointer leaves the stub's own resource as it is.
  if (resources.icon) {
    const bool png = StubReadsPngIcons(stub, size);
    // All images are checked before ReplaceIcon touches the tree; `which` tells the first PNG
    // image the stub cannot show.
    for (size_t i = 0; i < resources.icon->size(); ++i) {
      if ((*resources.icon)[i].png && !png) {
        *which = unsigned(i);
        return StubError::kPngIcon;
      }
    }
    ReplaceIcon(*tree, *resources.icon);
  }
  if (resources.version) ReplaceVersion(*tree, *resources.version);
  return StubError::kNone;
}

}  // namespace

// Places the tree, changes it, writes it anew at the same address and then mends the headers.
// `out` is first written after the last check, so a failure leaves it as it was. `stub` must not
// point into `*out`, which is overwritten while the stub is being copied.
StubError CustomiseStub(const uint8_t* stub, uint32_t size, const StubResources& resources,
                        std::vector<uint8_t>* out, unsigned* which) {
  *which = 0;
  TreePlace place;
  StubError e = PlaceOfTree(stub, size, &place);
  std::vector<Resource> tree;
  if (e == StubError::kNone) e = ChangedTree(stub, size, place, resources, &tree, which);
  if (e != StubError::kNone) return e;

  uint64_t total = 0;
  for (const Resource& r : tree) total += r.data.size();
  // Checked ahead of the writing, because WriteResourceTree counts its offsets in 32 bits.
  if (total > kLargestStub) return StubError::kTooLarge;
  const std::vector<uint8_t> written = WriteResourceTree(tree, place.treeRva);
  // With treeAt 0, 0x1234 bytes written, alignments 0x200 and 0x1000 and the section at 0x5000,
  // the virtual size is 0x1234, the raw size 0x1400 and the image size 0x7000.
  const uint64_t newVsize = uint64_t(place.treeAt) + written.size();
  const uint64_t newRaw = AlignUp(newVsize, place.fileAlignment);
  const uint64_t newImage = AlignUp(uint64_t(place.sectionRva) + newVsize, place.sectionAlignment);
  if (uint64_t(place.rawAt) + newRaw > kLargestStub || newImage > kLargestStub) {
    return StubError::kTooLarge;
  }

  const uint32_t optional = place.pe.optional;
  std::vector<uint8_t>& image = *out;
  // Everything ahead of the tree is kept, including what the section holds before it; the old tree
  // and its padding are left behind.
  image.assign(stub, stub + place.rawAt + place.treeAt);
  image.insert(image.end(), written.begin(), written.end());
  image.resize(size_t(place.rawAt + newRaw), 0);
  // Taken after the last resize, so the pointer stays valid while the fields are patched.
  uint8_t* header = &image[place.header];
  Put32(header + kVirtualSize, uint32_t(newVsize));
  Put32(header + kRawSize, uint32_t(newRaw));
  const uint32_t characteristics = Le32(header + kCharacteristics);
  for (const auto& sum : {std::make_pair(kContainsCode, kSizeOfCode),
                          std::make_pair(kContainsInitializedData, kSizeOfInitializedData)}) {
    uint8_t* field = &image[optional + sum.second];
    // Each sum that counts this section swaps the old raw size for the new: 0x3000 with 0x1000
    // replaced by 0x1400 gives 0x3400. A sum smaller than the old raw size is left alone, as the
    // subtraction would wrap.
    if ((characteristics & sum.first) && Le32(field) >= place.rawSize) {
      Put32(field, Le32(field) - place.rawSize + uint32_t(newRaw));
    }
  }
  Put32(&image[optional + kSizeOfImage], uint32_t(newImage));
  // Only the size of the directory entry changes; the tree's address stays the same.
  Put32(&image[place.entry + 4], uint32_t(written.size()));
  // Must come last, since the sum covers every byte patched above.
  Put32(&image[optional + kCheckSum], ImageChecksum(image, optional + kCheckSum));
  return StubError::kNone;
}

}  // namespace qrv
