// The archive's own icon and version block: the resource tree written and read back, the .ico
// refusals, the version numbers and block, and a small PE32 stub written anew. The tree and the
// block are read back here by walkers of their own, not by the code under test.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pack/icon_file.h"
#include "pack/resource_tree.h"
#include "pack/stub_resources.h"
#include "pack/version_block.h"

namespace qrv {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes are joined low byte first, so the result does not depend on the host's byte order or on
// alignment: 11 04 gives 0x0411. The caller must know that two bytes are there.
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
// Only the low 16 bits are written and the rest is dropped; Add32 relies on this when it passes
// its whole value for the low half first.
void Add16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8 & 0xFF);
}
void Add32(std::string& s, uint32_t v) {
  Add16(s, v);
  Add16(s, v >> 16);
}
// Overwrites four existing bytes and never grows the vector. The stub builder also uses it to set
// two neighbouring 16-bit fields in one call, the first in the low half of `v`.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> 8 * i);
}

ResourceName Id(uint16_t id) {
  ResourceName n;
  n.id = id;
  return n;
}
ResourceName Text(const std::u16string& text) {
  ResourceName n;
  n.isString = true;
  n.text = text;
  return n;
}
Resource Res(ResourceName type, ResourceName name, uint16_t language, const std::string& data,
             uint32_t codePage = 0) {
  Resource r;
  r.type = type;
  r.name = name;
  r.language = language;
  r.data = data;
  r.codePage = codePage;
  return r;
}

// ---- a walker of the tree of its own --------------------------------------------------------

struct Walked {
  // Entry i here and entry i of dataRvas belong to the same leaf, because Walk pushes both
  // together. The damage test relies on that to find one resource's data.
  std::vector<std::string> order;  // "type/name/language" in the tree's order
  std::map<std::string, std::string> data;
  std::vector<uint32_t> dataRvas;
};

// With the high bit set, the field is an offset from the start of the tree to a 16-bit character
// count and that many UTF-16 units; otherwise it is the id itself. Units are cut to one char,
// which suits the ASCII names used here.
std::string NameOf(const Bytes& t, uint32_t field) {
  if (!(field & 0x80000000u)) return std::to_string(field);
  const uint32_t at = field & 0x7FFFFFFF;
  std::string s;
  for (uint32_t i = 0; i < Get16(&t[at]); ++i) s += char(Get16(&t[at + 2 + 2 * i]));
  return s;
}

// Checks the order of each table's entries on the way: names first, ascending, then ids.
void Walk(const Bytes& t, uint32_t rva, uint32_t at, int level, const std::string& path,
          Walked* w) {
  // A table is a 16-byte header, with the count of named entries at 12 and of id entries at 14,
  // then 8 bytes for each entry: name field, then target.
  const uint32_t named = Get16(&t[at + 12]), ids = Get16(&t[at + 14]);
  EXPECT_EQ(Get32(&t[at + 4]), 0u) << "no time stamp";
  std::string previousName;
  uint32_t previousId = 0;
  for (uint32_t i = 0; i < named + ids; ++i) {
    const uint32_t name = Get32(&t[at + 16 + 8 * i]), target = Get32(&t[at + 20 + 8 * i]);
    EXPECT_EQ(bool(name & 0x80000000u), i < named) << path;
    const std::string shown = NameOf(t, name);
    // Neither order check runs at i == named, where the entries pass from names to ids and the two
    // have no common order. Ids are compared as numbers because as text "16" would sort before
    // "2".
    if (i > 0 && i < named) EXPECT_LT(previousName, shown);
    if (i > named) EXPECT_LT(previousId, name);
    previousName = shown;
    previousId = name;
    const std::string here = path.empty() ? shown : path + "/" + shown;
    // Levels 0 and 1 are type and name, whose targets must be further tables; level 2 is the
    // language, whose target must be a data entry. A failed ASSERT leaves only this call of Walk,
    // so the callers above it go on with their next entry.
    if (level < 2) {
      ASSERT_TRUE(target & 0x80000000u);
      Walk(t, rva, target & 0x7FFFFFFF, level + 1, here, w);
    } else {
      ASSERT_FALSE(target & 0x80000000u);
      // The data entry gives an RVA, while the table offsets count from the start of the tree.
      // Subtracting `rva` turns it into an index into `t`: with rva 0x3000, data at RVA 0x3100
      // starts at t[0x100].
      const uint32_t dataRva = Get32(&t[target]), size = Get32(&t[target + 4]);
      w->order.push_back(here);
      w->dataRvas.push_back(dataRva);
      w->data[here] = std::string(t.begin() + (dataRva - rva), t.begin() + (dataRva - rva + size));
    }
  }
}

// Deliberately out of tree order. The set covers string and number types, both kinds of name under
// one type, one id in two languages, empty data, and odd lengths such as 13, 7 and 9 that force
// padding before the data that follows.
const std::vector<Resource> kMixed = {
    Res(Id(16), Id(1), 0x0411, std::string(13, 'v')),
    Res(Text(u"ZED"), Id(7), 0x0409, "z", 1252),
    Res(Id(2), Id(103), 0x0411, std::string(1000, 'b')),
    Res(Text(u"BINARY"), Text(u"SETUP"), 0x0411, ""),
    Res(Id(3), Id(2), 0x0411, std::string(7, 'i')),
    Res(Id(3), Id(1), 0x0409, std::string(9, 'e')),
    Res(Id(3), Id(1), 0x0411, std::string(8, 'j')),
    Res(Text(u"BINARY"), Id(101), 0x0411, "\x01\x02\x03"),
};

TEST(ResourceTree, WrittenTreeReadsBackSortedWithEveryByte) {
  const uint32_t rva = 0x2AF4;  // on 4 bytes, not 8: the data still lands on 8
  const Bytes tree = WriteResourceTree(kMixed, rva);
  Walked w;
  Walk(tree, rva, 0, 0, "", &w);
  // Languages appear in decimal: 0x0411 is 1041 and 0x0409 is 1033. SETUP comes before 101 because
  // names precede ids, and type 16 comes last because ids sort as numbers.
  EXPECT_EQ(w.order, (std::vector<std::string>{"BINARY/SETUP/1041", "BINARY/101/1041",
                                               "ZED/7/1033", "2/103/1041", "3/1/1033",
                                               "3/1/1041", "3/2/1041", "16/1/1041"}));
  EXPECT_EQ(w.data["BINARY/101/1041"], "\x01\x02\x03");
  EXPECT_EQ(w.data["2/103/1041"], std::string(1000, 'b'));
  EXPECT_EQ(w.data["3/1/1033"], std::string(9, 'e'));
  // Since rva is 4 past a multiple of 8, each data offset inside the tree must also be 4 past one.
  // A writer that aligned offsets rather than RVAs would fail here.
  for (uint32_t dataRva : w.dataRvas) EXPECT_EQ(dataRva % 8, 0u) << dataRva;

  std::vector<Resource> back;
  ASSERT_TRUE(ReadResourceTree(tree.data(), uint32_t(tree.size()), rva, &back));
  ASSERT_EQ(back.size(), kMixed.size());
  // `back` comes in the tree's order and kMixed does not, so each resource is searched for. As the
  // counts are equal and the resources of kMixed all differ, finding each one proves that nothing
  // was added or lost.
  for (const Resource& r : kMixed) {
    EXPECT_NE(std::find(back.begin(), back.end(), r), back.end()) << r.data;
  }
  // Written again from what was read, the tree is the same bytes: the layout is a function of
  // the resources alone.
  EXPECT_EQ(WriteResourceTree(back, rva), tree);
}

TEST(ResourceTree, ShortenedOrMisdirectedTreesAreRefused) {
  const uint32_t rva = 0x3000;
  const Bytes tree = WriteResourceTree(kMixed, rva);
  std::vector<Resource> back;
  // Every proper prefix must fail, from length 0 to one byte short. The last byte of the tree
  // therefore has to be one the reader needs, not padding behind the last data.
  for (uint32_t n = 0; n < tree.size(); ++n) {
    EXPECT_FALSE(ReadResourceTree(tree.data(), n, rva, &back)) << n;
  }
  // The bitmap's data entry (the fourth): its data before the tree, then past its end.
  Walked w;
  Walk(tree, rva, 0, 0, "", &w);
  ASSERT_EQ(w.order[3], "2/103/1041");
  // Walked keeps the data's RVA but not where its data entry lies, so the tree is scanned in steps
  // of four bytes for that value. The RVA is the first field of the entry, so the place found is
  // the entry's start.
  size_t entry = 0;
  while (Get32(&tree[entry]) != w.dataRvas[3]) entry += 4;
  // The first value lies 8 bytes before the tree. The second starts on its last byte, so 1000
  // bytes run past the end. The third wraps in 32 bits: 0xFFFFFFF0 + 1000 is 984, which a careless
  // end check would accept.
  for (uint32_t bad : {rva - 8, uint32_t(rva + tree.size() - 1), 0xFFFFFFF0u}) {
    Bytes damaged = tree;
    Set32(damaged, entry, bad);
    EXPECT_FALSE(ReadResourceTree(damaged.data(), uint32_t(damaged.size()), rva, &back)) << bad;
  }
  // A table that names itself as its own child.
  Bytes loop = tree;
  // Offset 20 is the target of the root's first entry, 4 bytes into the entry behind the 16-byte
  // header. The high bit says "table" and the remaining 0 is the root's own offset, so a reader
  // with no limit on depth would never finish.
  Set32(loop, 20, 0x80000000u);
  EXPECT_FALSE(ReadResourceTree(loop.data(), uint32_t(loop.size()), rva, &back));
}

// ---- the .ico file --------------------------------------------------------------------------

// A bottom-up DIB as an icon holds it: header, palette, XOR pixels, AND mask; its bytes depend
// on `seed`.
std::string Dib(int size, int bits, char seed, bool withMask = true) {
  std::string d;
  Add32(d, 40);
  Add32(d, uint32_t(size));
  // The height in an icon's header counts the XOR pixels and the AND mask together, so a 16-pixel
  // image says 32.
  Add32(d, uint32_t(2 * size));
  Add16(d, 1);
  Add16(d, uint32_t(bits));
  // Six zero fields bring the header to the 40 bytes it claims: 16 written so far plus 24. The
  // first of them, at offset 16, is the compression field that a refusal case below sets to 1.
  for (int i = 0; i < 6; ++i) Add32(d, 0);
  // Four bytes for each of 2^bits colours: 64 bytes at 4 bits, 1024 at 8. Deeper images have no
  // palette.
  if (bits <= 8) d += std::string(4u << bits, seed);
  // Rows are rounded up to whole 32-bit units. For 16 pixels at 4 bits, a pixel row is 8 bytes and
  // a mask row 4, so the whole image is 40 + 64 + 128 + 64 = 296 bytes.
  const size_t xorRow = (size_t(size) * bits + 31) / 32 * 4, andRow = (size_t(size) + 31) / 32 * 4;
  for (size_t i = 0; i < xorRow * size; ++i) d += char(seed + i % 7);
  if (withMask) d += std::string(andRow * size, '\xF0');
  return d;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p');

// An .ico of the images, each directory entry from `entry` (planes and bit count 0 as many
// tools write them).
std::string Ico(const std::vector<std::string>& images, uint32_t type = 1) {
  std::string f;
  Add16(f, 0);
  Add16(f, type);
  Add16(f, uint32_t(images.size()));
  // The first image follows the 6-byte header and the 16-byte directory entries; with two images
  // it starts at 38. Each later offset is the previous one plus the previous image's size, so the
  // images lie without gaps.
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (const std::string& image : images) {
    // Byte 4 of a DIB is the low byte of its width. For the PNG the same byte is part of the
    // signature and gives 13, which does no harm as these tests do not check a PNG's width.
    const uint8_t size = image.size() > 4 ? uint8_t(image[4]) : 0;
    f += char(size);
    f += char(size);
    // Appended as a char on purpose: adding the literal "\0" as a C string would add nothing and
    // shift every later field.
    f += '\0';
    f += '\0';
    Add16(f, 0);
    Add16(f, 0);
    Add32(f, uint32_t(image.size()));
    Add32(f, offset);
    offset += uint32_t(image.size());
  }
  for (const std::string& image : images) f += image;
  return f;
}

TEST(IconFile, ImagesAreTakenByteForByte) {
  const std::vector<std::string> images = {Dib(16, 4, 'a'), Dib(32, 8, 'b'), Dib(48, 32, 'c'),
                                           Dib(1, 1, 'd'), kPng};
  std::vector<IconImage> parsed;
  const ResourceError e = ParseIcon(Ico(images), &parsed);
  ASSERT_EQ(e.fault, ResourceFault::kNone) << e.image;
  ASSERT_EQ(parsed.size(), images.size());
  // The fifth image is the PNG, which has no DIB header to take a depth from; 32 bits and one
  // plane are expected for it.
  const uint16_t bits[] = {4, 8, 32, 1, 32};
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(parsed[i].bytes, images[i]) << i;
    EXPECT_EQ(parsed[i].png, i == 4) << i;
    EXPECT_EQ(parsed[i].planes, 1) << i;  // the directory's 0 filled in from the image
    EXPECT_EQ(parsed[i].bitCount, bits[i]) << i;
  }
  EXPECT_EQ(parsed[1].width, 32);
  // Sixteen images are the most.
  EXPECT_EQ(ParseIcon(Ico(std::vector<std::string>(16, Dib(16, 4, 'x'))), &parsed).fault,
            ResourceFault::kNone);
}

TEST(IconFile, WhatIsNoUsableIconIsRefused) {
  const std::string good = Ico({Dib(16, 4, 'a'), Dib(32, 4, 'b')});
  // Replaces bytes without changing the length, so the other offsets stay true. Directory entry k
  // starts at 6 + 16k, with its size at +8 and its offset at +12; the first image starts at 6 +
  // 32, with planes at +12, depth at +14 and compression at +16.
  auto with = [&good](size_t at, std::string bytes) {
    std::string f = good;
    f.replace(at, bytes.size(), bytes);
    return f;
  };
  std::string le;
  // Used both as an offset and as a size, this value makes a 32-bit sum wrap into the file: offset
  // 0xFFFFFFF0 plus 296 bytes is 280, and offset 38 plus size 0xFFFFFFF0 is 22. The bounds check
  // must not rely on such a sum.
  Add32(le, 0xFFFFFFF0u);
  const std::string wrapped = le;
  le.clear();
  Add32(le, uint32_t(good.size()));
  const std::string atEnd = le;
  std::string second = Dib(32, 4, 'b');
  const struct {
    const char* what;
    std::string file;
    ResourceFault error;
    unsigned which;
  } cases[] = {
      {"empty", "", ResourceFault::kIconTooShort, 0},
      {"five bytes", good.substr(0, 5), ResourceFault::kIconTooShort, 0},
      {"directory cut", good.substr(0, 6 + 16 + 8), ResourceFault::kIconTooShort, 0},
      {"reserved field", with(0, "\x01"), ResourceFault::kNotIcon, 0},
      {"a cursor", Ico({Dib(16, 4, 'a')}, 2), ResourceFault::kNotIcon, 0},
      {"a bitmap file", "BM" + good.substr(2), ResourceFault::kNotIcon, 0},
      {"no images", Ico({}), ResourceFault::kNoIconImages, 0},
      {"seventeen images", Ico(std::vector<std::string>(17, Dib(16, 4, 'x'))),
       ResourceFault::kTooManyIconImages, 0},
      {"file cut in the last image", good.substr(0, good.size() - 1), ResourceFault::kIconImageOutside, 1},
      {"offset past the end", with(6 + 16 + 12, atEnd), ResourceFault::kIconImageOutside, 1},
      {"offset that wraps", with(6 + 12, wrapped), ResourceFault::kIconImageOutside, 0},
      {"size that wraps", with(6 + 8, wrapped), ResourceFault::kIconImageOutside, 0},
      {"old-style header", with(6 + 32, "\x0c"), ResourceFault::kBadIconImage, 0},
      {"two planes", with(6 + 32 + 12, "\x02"), ResourceFault::kBadIconImage, 0},
      {"compressed", with(6 + 32 + 16, "\x01"), ResourceFault::kBadIconImage, 0},
      {"odd depth", with(6 + 32 + 14, "\x03"), ResourceFault::kBadIconImage, 0},
      {"no mask", Ico({Dib(16, 4, 'a'), Dib(32, 4, 'b', false)}), ResourceFault::kBadIconImage, 1},
      {"neither bitmap nor PNG", Ico({Dib(16, 4, 'a'), std::string(300, 'q')}),
       ResourceFault::kBadIconImage, 1},
      {"a PNG cut to its signature", Ico({kPng.substr(0, 7)}), ResourceFault::kBadIconImage, 0},
  };
  for (const auto& c : cases) {
    std::vector<IconImage> images;
    const ResourceError e = ParseIcon(c.file, &images);
    EXPECT_EQ(e.fault, c.error) << c.what;
    // The image index is compared just for the two faults that concern a single image; for the
    // others the `which` column is a filler.
    if (c.error == ResourceFault::kIconImageOutside || c.error == ResourceFault::kBadIconImage) {
      EXPECT_EQ(e.image, c.which) << c.what;
    }
    EXPECT_STRNE(ResourceFaultText(c.error), "unknown error");
  }
}

// ---- the version block ----------------------------------------------------------------------

TEST(VersionNumbers, DotsOrTheCommaFormOfOneToFourNumbers) {
  // The first two numbers fill `ms` and the last two `ls`, the earlier one in the high half;
  // numbers left out count as 0. Leading zeros are still decimal, so 00012 is 12, or 0x000C. Each
  // number must fit 16 bits, and the two separators may not be mixed.
  const struct {
    const char* text;
    bool ok;
    uint32_t ms, ls;
  } cases[] = {
      {"1.2.3.4", true, 0x00010002, 0x00030004},
      {"1.2", true, 0x00010002, 0},
      {"7", true, 0x00070000, 0},
      {"65535.0.0.65535", true, 0xFFFF0000, 0x0000FFFF},
      {"1, 0, 0, 1", true, 0x00010000, 1},
      {"1,0", true, 0x00010000, 0},
      {"00012.3", true, 0x000C0003, 0},
      {"", false, 0, 0},
      {"1.", false, 0, 0},
      {".1", false, 0, 0},
      {"1..2", false, 0, 0},
      {"1.2.3.4.5", false, 0, 0},
      {"65536", false, 0, 0},
      {"99999999999", false, 0, 0},
      {"2.0 beta", false, 0, 0},
      {"v1.0", false, 0, 0},
      {"1,2.3", false, 0, 0},
      {" 1.2", false, 0, 0},
      {"1 .2", false, 0, 0},
      {"-1", false, 0, 0},
  };
  for (const auto& c : cases) {
    // Junk start values show that both outputs are written on success, even where the text gives
    // no number for them: "7" must set ls to 0. After a refusal they are not looked at.
    uint32_t ms = 0xDEAD, ls = 0xBEEF;
    EXPECT_EQ(ParseVersionNumbers(c.text, &ms, &ls), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(std::make_pair(ms, ls), std::make_pair(c.ms, c.ls)) << c.text;
  }
}

// One node of a version block, read by hand.
struct VersionNode {
  std::u16string key;
  // valueLength counts UTF-16 units when type is 1 and bytes otherwise, so ReadNode doubles it for
  // text.
  uint32_t type = 0, valueLength = 0;
  std::string value;  // the value's bytes
  std::vector<VersionNode> children;
};

size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// `at` counts from the start of the block, and so does all alignment. A node is three 16-bit
// fields, a zero-ended key, padding, the value, padding, then its children. For the root, the
// 15-unit key ends at 38 with its zero, the value starts at 40, and 52 bytes later the first child
// starts at 92.
VersionNode ReadNode(const Bytes& b, size_t at) {
  VersionNode n;
  const size_t length = Get16(&b[at]);
  EXPECT_LE(at + length, b.size());
  n.valueLength = Get16(&b[at + 2]);
  n.type = Get16(&b[at + 4]);
  size_t p = at + 6;
  while (Get16(&b[p]) != 0) n.key += char16_t(Get16(&b[p])), p += 2;
  p = Align4(p + 2);
  const size_t valueBytes = n.type == 1 ? 2 * n.valueLength : n.valueLength;
  n.value.assign(b.begin() + p, b.begin() + p + valueBytes);
  p = Align4(p + valueBytes);
  // A node's own length leaves out the padding behind it, so the step to the next sibling is
  // rounded up to 4. The parent's length ends the loop.
  while (p < at + length) {
    n.children.push_back(ReadNode(b, p));
    p = Align4(p + Get16(&b[p]));
  }
  return n;
}

std::string Utf16Le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) Add16(out, c);
  return out;
}

TEST(VersionBlock, FixedPartStringsAndTranslation) {
  const std::vector<VersionText> texts = {
      {VersionKey::kProductVersion, "2.5"},
      {VersionKey::kFileDescription, "デモの説明"},
      {VersionKey::kFileVersion, "1.2.3.4"},
      {VersionKey::kCompanyName, "Example 株式会社"},
  };
  Bytes block;
  ASSERT_EQ(MakeVersionBlock(texts, &block).fault, ResourceFault::kNone);
  // The first field is the root's length, which must cover the whole block with no bytes left over
  // behind it.
  EXPECT_EQ(Get16(&block[0]), block.size());
  const VersionNode root = ReadNode(block, 0);
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  const uint8_t* fixed = reinterpret_cast<const uint8_t*>(root.value.data());
  const uint32_t expected[] = {0xFEEF04BD, 0x10000, 0x10002, 0x30004, 0x20005, 0, 0x3F,
                               0,          0x40004, 1,       0,       0,       0};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Get32(fixed + 4 * i), expected[i]) << i;

  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].key, u"StringFileInfo");
  ASSERT_EQ(root.children[0].children.size(), 1u);
  const VersionNode& table = root.children[0].children[0];
  EXPECT_EQ(table.key, u"041104b0");
  // In the order of the keys, not of the command line.
  const std::vector<std::pair<std::u16string, std::u16string>> strings = {
      {u"FileDescription", u"デモの説明"},
      {u"CompanyName", u"Example 株式会社"},
      {u"FileVersion", u"1.2.3.4"},
      {u"ProductVersion", u"2.5"}};
  ASSERT_EQ(table.children.size(), strings.size());
  for (size_t i = 0; i < strings.size(); ++i) {
    EXPECT_EQ(table.children[i].key, strings[i].first);
    EXPECT_EQ(table.children[i].type, 1u);
    // The length includes the terminating zero and counts units, not bytes: "2.5" has length 4 and
    // takes 8 bytes.
    EXPECT_EQ(table.children[i].valueLength, strings[i].second.size() + 1);
    EXPECT_EQ(table.children[i].value, Utf16Le(strings[i].second + u'\0'));
  }
  const VersionNode& var = root.children[1];
  EXPECT_EQ(var.key, u"VarFileInfo");
  ASSERT_EQ(var.children.size(), 1u);
  EXPECT_EQ(var.children[0].key, u"Translation");
  // The same pair as in the table's key 041104b0, here as two little-endian 16-bit numbers.
  // Windows programs build the key from this pair to find the strings, so the two must agree.
  EXPECT_EQ(var.children[0].value, std::string("\x11\x04\xb0\x04", 4));
}

TEST(VersionBlock, VersionsNotGivenAreZeroAndBadTextsAreRefusedByKey) {
  Bytes block;
  ASSERT_EQ(MakeVersionBlock({{VersionKey::kProductName, "P"}}, &block).fault,
            ResourceFault::kNone);
  const VersionNode root = ReadNode(block, 0);
  const uint8_t* fixed = reinterpret_cast<const uint8_t*>(root.value.data());
  for (int i = 2; i < 6; ++i) EXPECT_EQ(Get32(fixed + 4 * i), 0u);

  // The bad texts are a lead byte with no continuation, an encoded surrogate, an overlong form, an
  // embedded zero (hence the explicit length 3), and 33000 characters, whose 66000 bytes exceed a
  // 16-bit length field. An empty version is refused, although a version not given at all counts
  // as zero.
  const struct {
    VersionText text;
    ResourceFault error;
  } cases[] = {
      {{VersionKey::kFileVersion, "1.0 beta"}, ResourceFault::kVersionNotNumeric},
      {{VersionKey::kProductVersion, ""}, ResourceFault::kVersionNotNumeric},
      {{VersionKey::kLegalCopyright, "\xC3("}, ResourceFault::kVersionNotText},
      {{VersionKey::kLegalCopyright, "\xED\xA0\x80"}, ResourceFault::kVersionNotText},  // a surrogate
      {{VersionKey::kOriginalFilename, "\xC0\xAF"}, ResourceFault::kVersionNotText},    // overlong
      {{VersionKey::kCompanyName, std::string("a\0b", 3)}, ResourceFault::kVersionNotText},
      {{VersionKey::kFileDescription, std::string(33000, 'x')}, ResourceFault::kVersionTooLong},
  };
  for (const auto& c : cases) {
    // A valid text goes first, so the key in the error must come from the text that failed and not
    // simply from the first one in the list.
    const ResourceError e = MakeVersionBlock({{VersionKey::kProductName, "P"}, c.text}, &block);
    EXPECT_EQ(e.fault, c.error) << VersionKeyName(c.text.key);
    EXPECT_EQ(e.key, c.text.key);
    EXPECT_STRNE(ResourceFaultText(c.error), "unknown error");
  }
}

TEST(VersionBlock, KeysByName) {
  VersionKey key;
  // Casting the index to a key needs the enumerators to run from 0 to kCount without gaps. The
  // names refused below differ by case or by a trailing space, so the lookup must match exactly.
  for (size_t i = 0; i < size_t(VersionKey::kCount); ++i) {
    ASSERT_TRUE(FindVersionKey(VersionKeyName(VersionKey(i)), &key));
    EXPECT_EQ(key, VersionKey(i));
  }
  for (const char* name : {"", "Comments", "InternalName", "fileversion", "FileVersion "}) {
    EXPECT_FALSE(FindVersionKey(name, &key)) << name;
  }
}

// ---- the stub -------------------------------------------------------------------------------

constexpr uint32_t kPe = 0x40, kOpt = kPe + 24, kSections = kOpt + 224;
// The tree follows kCode bytes of code, which puts it at RVA 0x1300 and file offset 0x500.
// ResourcesOf and ExpectConsistent depend on these places.
constexpr uint32_t kTextRva = 0x1000, kTextRaw = 0x200, kCode = 0x300;

struct StubShape {
  // Decides whether PNG images are accepted: with 4 CustomiseStub refuses them, with 6 it takes
  // them.
  uint16_t subsystemMajor = 4;
  bool signedImage = false;
  std::string overlay;         // bytes after the last section
  bool sectionAfter = false;   // a second section behind .text
  uint32_t afterTree = 0;      // bytes of the section after the tree
};

// The PE checksum: the sum of 16-bit words folded to 16 bits, plus the file length. The checksum
// field itself is skipped, so the result is the same before and after it is filled in. An odd last
// byte counts as a word with a zero high half.
uint32_t Checksum(const Bytes& b) {
  // Carries collect in 64 bits and are folded in at the end. One fold may carry again, hence the
  // loop: 0x1FFFF becomes 0x10000, then 1.
  uint64_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    if (i == kOpt + 64 || i == kOpt + 66) continue;
    sum += b[i] + (i + 1 < b.size() ? b[i + 1] * 256u : 0);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + b.size());
}

// A PE32 image laid out as our stub: headers, then one section .text of code followed by the
// resource tree.
Bytes Stub(const std::vector<Resource>& resources, const StubShape& shape = StubShape()) {
  // The tree's data entries hold RVAs, so its final place must be fixed before it is written.
  const uint32_t treeRva = kTextRva + kCode;
  const Bytes tree = WriteResourceTree(resources, treeRva);
  const uint32_t vsize = kCode + uint32_t(tree.size()) + shape.afterTree;
  // Rounds up to the file alignment of 0x200: a vsize of 0x301 takes 0x400 bytes in the file.
  const uint32_t raw = (vsize + 0x1FF) & ~0x1FFu;
  Bytes b(kTextRaw + raw + (shape.sectionAfter ? 0x200 : 0), 0);
  b[0] = 'M';
  b[1] = 'Z';
  Set32(b, 0x3C, kPe);
  Set32(b, kPe, 0x4550);
  // Machine in the low half and number of sections in the high half; the shift binds tighter than
  // the OR.
  Set32(b, kPe + 4, 0x14C | (shape.sectionAfter ? 2u : 1u) << 16);
  Set32(b, kPe + 20, 224 | 0x10F << 16);
  Set32(b, kOpt, 0x10B);
  Set32(b, kOpt + 4, raw);       // SizeOfCode
  Set32(b, kOpt + 8, raw);       // SizeOfInitializedData
  Set32(b, kOpt + 16, kTextRva);
  Set32(b, kOpt + 28, 0x400000);
  Set32(b, kOpt + 32, 0x1000);
  Set32(b, kOpt + 36, 0x200);
  Set32(b, kOpt + 48, shape.subsystemMajor);
  Set32(b, kOpt + 56, kTextRva + ((vsize + 0xFFF) & ~0xFFFu) + (shape.sectionAfter ? 0x1000 : 0));
  Set32(b, kOpt + 60, 0x200);
  Set32(b, kOpt + 68, 2);
  Set32(b, kOpt + 92, 16);
  // Directories are 8 bytes each from offset 96, so +16 is the third, the resources, and +32 below
  // is the fifth, the signature.
  Set32(b, kOpt + 96 + 16, treeRva);
  Set32(b, kOpt + 96 + 20, uint32_t(tree.size()));
  if (shape.signedImage) {
    // No signature bytes are appended; the directory entry alone marks the image as signed, so the
    // refusal cannot come from extra bytes at the end.
    Set32(b, kOpt + 96 + 32, uint32_t(b.size()));
    Set32(b, kOpt + 96 + 36, 8);
  }
  std::copy_n(".text", 5, b.begin() + kSections);
  Set32(b, kSections + 8, vsize);
  Set32(b, kSections + 12, kTextRva);
  Set32(b, kSections + 16, raw);
  Set32(b, kSections + 20, kTextRaw);
  Set32(b, kSections + 36, 0x60000060);
  if (shape.sectionAfter) {
    std::copy_n(".data", 5, b.begin() + kSections + 40);
    Set32(b, kSections + 48, 0x10);
    // The second section starts on the next 0x1000 page in memory, while in the file it follows
    // .text directly.
    Set32(b, kSections + 52, kTextRva + ((vsize + 0xFFF) & ~0xFFFu));
    Set32(b, kSections + 56, 0x200);
    Set32(b, kSections + 60, kTextRaw + raw);
  }
  // A recognisable pattern that ExpectConsistent computes again, so a change to any code byte
  // shows.
  for (uint32_t i = 0; i < kCode; ++i) b[kTextRaw + i] = uint8_t(i * 7 + 1);
  std::copy(tree.begin(), tree.end(), b.begin() + kTextRaw + kCode);
  // These bytes are counted in vsize and are not zero, so they stand for section content behind
  // the tree and not for padding.
  for (uint32_t i = 0; i < shape.afterTree; ++i) b[kTextRaw + kCode + tree.size() + i] = 0xCC;
  // Added after the headers are set, so no size field covers these bytes. The checksum comes last
  // because it covers everything, the overlay included.
  b.insert(b.end(), shape.overlay.begin(), shape.overlay.end());
  Set32(b, kOpt + 64, Checksum(b));
  return b;
}

// Like an .ico directory, but each entry is 14 bytes: it ends in a 16-bit image id where the file
// has a 32-bit offset. The explicit length 4 keeps the zero byte in the literal.
std::string Group(const std::vector<uint16_t>& ids) {
  std::string g;
  Add16(g, 0);
  Add16(g, 1);
  Add16(g, uint32_t(ids.size()));
  for (uint16_t id : ids) {
    g += std::string("\x20\x20\x10\x00", 4);
    Add16(g, 1);
    Add16(g, 4);
    Add32(g, 744);
    Add16(g, id);
  }
  return g;
}

// Plain filler and not real images or version data; these are stored and compared, never parsed by
// the tests.
const std::string kBanner(12488, 'B');
const std::string kOurIcon(744, 'I');
const std::string kOurVersion(756, 'V');

// The icon group must stay at index 2, because a test below replaces its data by that index.
std::vector<Resource> OurResources() {
  return {Res(Id(2), Id(103), 0x0411, kBanner), Res(Id(3), Id(1), 0x0411, kOurIcon),
          Res(Id(14), Id(101), 0x0411, Group({1})), Res(Id(16), Id(1), 0x0411, kOurVersion)};
}

std::vector<Resource> ResourcesOf(const Bytes& image) {
  // The tree's file offset is worked out from .text's RVA and file position, so this works only
  // while the tree lies in that section.
  const uint32_t rva = Get32(&image[kOpt + 96 + 16]), size = Get32(&image[kOpt + 96 + 20]);
  std::vector<Resource> out;
  EXPECT_TRUE(ReadResourceTree(&image[kTextRaw + (rva - kTextRva)], size, rva, &out));
  return out;
}

// Language is ignored and the first match wins; null means none. The pointer refers into `rs`, so
// it must not be used after that vector is gone.
const Resource* Find(const std::vector<Resource>& rs, uint16_t type, uint16_t id) {
  for (const Resource& r : rs) {
    if (!r.type.isString && r.type.id == type && !r.name.isString && r.name.id == id) return &r;
  }
  return nullptr;
}

// The headers of a written image agree with its one section.
void ExpectConsistent(const Bytes& image) {
  const uint32_t vsize = Get32(&image[kSections + 8]), raw = Get32(&image[kSections + 16]);
  const uint32_t rva = Get32(&image[kOpt + 96 + 16]), size = Get32(&image[kOpt + 96 + 20]);
  EXPECT_EQ(rva, kTextRva + kCode);
  // The tree must end exactly where the section's virtual size ends, so growth or shrinkage has to
  // reach both fields.
  EXPECT_EQ(rva + size, kTextRva + vsize);
  EXPECT_EQ(raw % 0x200, 0u);
  EXPECT_GE(raw, vsize);
  // Less than one alignment unit of padding is allowed, which would catch an image that kept its
  // old size after its tree shrank.
  EXPECT_LT(raw - vsize, 0x200u);
  EXPECT_EQ(image.size(), kTextRaw + raw);
  EXPECT_EQ(Get32(&image[kOpt + 4]), raw);
  EXPECT_EQ(Get32(&image[kOpt + 8]), raw);
  EXPECT_EQ(Get32(&image[kOpt + 56]), kTextRva + ((vsize + 0xFFF) & ~0xFFFu));
  EXPECT_EQ(Get32(&image[kOpt + 64]), Checksum(image));
  for (uint32_t i = 0; i < kCode; ++i) {
    ASSERT_EQ(image[kTextRaw + i], uint8_t(i * 7 + 1)) << "code byte " << i;
  }
}

TEST(CustomiseStub, IconAndVersionReplacedEverythingElseKept) {
  const Bytes stub = Stub(OurResources());
  std::vector<IconImage> icon;
  const std::vector<std::string> images = {Dib(16, 4, 'a'), Dib(32, 8, 'b'), Dib(48, 32, 'c')};
  ASSERT_EQ(ParseIcon(Ico(images), &icon).fault, ResourceFault::kNone);
  Bytes version;
  ASSERT_EQ(MakeVersionBlock({{VersionKey::kProductName, "Demo"}}, &version).fault,
            ResourceFault::kNone);
  StubResources given;
  given.icon = &icon;
  given.version = &version;
  Bytes out;
  ASSERT_EQ(CustomiseStub(stub.data(), uint32_t(stub.size()), given, &out).fault,
            ResourceFault::kNone);
  ExpectConsistent(out);
  EXPECT_GT(out.size(), stub.size());  // the 48 x 48 image alone is over 9 KB

  const std::vector<Resource> rs = ResourcesOf(out);
  // The banner, three images, the group and the version block make 6; the stub's single old image
  // must be gone.
  EXPECT_EQ(rs.size(), 1 + images.size() + 2);
  ASSERT_TRUE(Find(rs, 2, 103));
  EXPECT_EQ(Find(rs, 2, 103)->data, kBanner);
  ASSERT_TRUE(Find(rs, 16, 1));
  EXPECT_EQ(Find(rs, 16, 1)->data, std::string(version.begin(), version.end()));
  const Resource* group = Find(rs, 14, 101);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->language, 0x0411);
  const uint8_t* g = reinterpret_cast<const uint8_t*>(group->data.data());
  ASSERT_EQ(group->data.size(), 6 + 14 * images.size());
  EXPECT_EQ(Get16(g + 4), images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const uint8_t* e = g + 6 + 14 * i;
    const uint16_t sizes[] = {16, 32, 48}, bits[] = {4, 8, 32};
    EXPECT_EQ(e[0], sizes[i]);
    EXPECT_EQ(Get16(e + 4), 1u);
    EXPECT_EQ(Get16(e + 6), bits[i]);
    EXPECT_EQ(Get32(e + 8), images[i].size());
    // The image is reached through the id in the group entry, as Windows does it, so the test does
    // not fix which ids are handed out.
    const Resource* image = Find(rs, 3, uint16_t(Get16(e + 12)));
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(image->data, images[i]) << i;
    EXPECT_EQ(image->language, 0x0411);
  }
  EXPECT_EQ(std::count_if(rs.begin(), rs.end(), [](const Resource& r) { return r.data == kOurIcon; }),
            0);

  // The same again gives the same bytes; back to a small icon, the image shrinks again.
  Bytes again;
  ASSERT_EQ(CustomiseStub(stub.data(), uint32_t(stub.size()), given, &again).fault,
            ResourceFault::kNone);
  EXPECT_EQ(again, out);
  // `given` points at `icon`, so parsing into it again changes what the next call puts in. That
  // call starts from `out`, which shows that a customised stub can be customised again.
  ASSERT_EQ(ParseIcon(Ico({Dib(16, 4, 'z')}), &icon).fault, ResourceFault::kNone);
  Bytes smaller;
  ASSERT_EQ(CustomiseStub(out.data(), uint32_t(out.size()), given, &smaller).fault,
            ResourceFault::kNone);
  ExpectConsistent(smaller);
  EXPECT_LT(smaller.size(), out.size());
  EXPECT_EQ(ResourcesOf(smaller).size(), 4u);
}

TEST(CustomiseStub, OnlyWhatIsGivenIsReplaced) {
  const Bytes stub = Stub(OurResources());
  std::vector<IconImage> icon;
  ASSERT_EQ(ParseIcon(Ico({Dib(32, 4, 'a')}), &icon).fault, ResourceFault::kNone);
  StubResources iconOnly;
  iconOnly.icon = &icon;
  Bytes out;
  ASSERT_EQ(CustomiseStub(stub.data(), uint32_t(stub.size()), iconOnly, &out).fault,
            ResourceFault::kNone);
  std::vector<Resource> rs = ResourcesOf(out);
  ASSERT_TRUE(Find(rs, 16, 1));
  EXPECT_EQ(Find(rs, 16, 1)->data, kOurVersion);

  Bytes version;
  ASSERT_EQ(MakeVersionBlock({{VersionKey::kFileVersion, "3"}}, &version).fault,
            ResourceFault::kNone);
  StubResources versionOnly;
  versionOnly.version = &version;
  ASSERT_EQ(CustomiseStub(stub.data(), uint32_t(stub.size()), versionOnly, &out).fault,
            ResourceFault::kNone);
  ExpectConsistent(out);
  rs = ResourcesOf(out);
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(Find(rs, 3, 1)->data, kOurIcon);
  EXPECT_EQ(Find(rs, 14, 101)->data, Group({1}));
}

// Images that another icon group names stay; the new ones take ids no remaining image has.
TEST(CustomiseStub, ImagesOfOtherIconGroupsStay) {
  std::vector<Resource> ours = OurResources();
  // Group 101 names images 1 and 2, and group 102 names 2 and 3. Replacing 101 frees only image 1,
  // so the two new images get 1 and then 4, the next id after those still in use.
  ours[2].data = Group({1, 2});
  ours.push_back(Res(Id(3), Id(2), 0x0411, "shared"));
  ours.push_back(Res(Id(3), Id(3), 0x0411, "other"));
  ours.push_back(Res(Id(14), Id(102), 0x0411, Group({2, 3})));
  const Bytes stub = Stub(ours);
  std::vector<IconImage> icon;
  ASSERT_EQ(ParseIcon(Ico({Dib(16, 4, 'a'), Dib(32, 4, 'b')}), &icon).fault, ResourceFault::kNone);
  StubResources given;
  given.icon = &icon;
  Bytes out;
  ASSERT_EQ(CustomiseStub(stub.data(), uint32_t(stub.size()), given, &out).fault,
            ResourceFault::kNone);
  const std::vector<Resource> rs = ResourcesOf(out);
  EXPECT_EQ(Find(rs, 3, 2)->data, "shared");
  EXPECT_EQ(Find(rs, 3, 3)->data, "other");
  EXPECT_EQ(Find(rs, 14, 102)->data, Group({2, 3}));
  ASSERT_TRUE(Find(rs, 3, 1));
  EXPECT_EQ(Find(rs, 3, 1)->data, icon[0].bytes);
  ASSERT_TRUE(Find(rs, 3, 4));
  EXPECT_EQ(Find(rs, 3, 4)->data, icon[1].bytes);
  const std::string& group = Find(rs, 14, 101)->data;
  EXPECT_EQ(Get16(reinterpret_cast<const uint8_t*>(group.data()) + 6 + 12), 1u);
  EXPECT_EQ(Get16(reinterpret_cast<const uint8_t*>(group.data()) + 6 + 14 + 12), 4u);
}

// The manifest stays byte for byte when the icon and the version block are replaced; with
// requireAdministrator its one level="asInvoker" becomes level="requireAdministrator" in every
// language of manifest 1, and a stub without such a manifest is refused.
TEST(CustomiseStub, ManifestKeptOrAskingForAnAdministrator) {
  const std::string head = "<assembly><trustInfo><requestedExecutionLevel ";
  const std::string invoker = head + "level=\"asInvoker\"/></trustInfo></assembly>";
  const std::string admin = head + "level=\"requireAdministrator\"/></trustInfo></assembly>";
  struct Row {
    const char* what;
    std::vector<Resource> manifests;
    bool requireAdministrator;
    ResourceFault fault;
    std::vector<std::string> expected;  // manifest 1 in each language, in the tree's order
  };
  // The level must appear exactly once and in this exact spelling. A doubled level, single quotes,
  // or a manifest that already asks for an administrator all give kNoManifest, and a manifest with
  // another id does not count.
  const Row rows[] = {
      {"kept", {Res(Id(24), Id(1), 0x0411, invoker)}, false, ResourceFault::kNone, {invoker}},
      {"asks for an administrator", {Res(Id(24), Id(1), 0x0411, invoker)}, true,
       ResourceFault::kNone, {admin}},
      {"every language of it",
       {Res(Id(24), Id(1), 0x0409, invoker), Res(Id(24), Id(1), 0x0411, invoker)}, true,
       ResourceFault::kNone, {admin, admin}},
      {"no manifest", {}, true, ResourceFault::kNoManifest, {}},
      {"only a manifest 2", {Res(Id(24), Id(2), 0x0411, invoker)}, true,
       ResourceFault::kNoManifest, {}},
      {"the level twice", {Res(Id(24), Id(1), 0x0411, invoker + invoker)}, true,
       ResourceFault::kNoManifest, {}},
      {"another level already", {Res(Id(24), Id(1), 0x0411, admin)}, true,
       ResourceFault::kNoManifest, {}},
      {"another spelling", {Res(Id(24), Id(1), 0x0411, head + "level='asInvoker'/>")}, true,
       ResourceFault::kNoManifest, {}},
  };
  std::vector<IconImage> icon;
  ASSERT_EQ(ParseIcon(Ico({Dib(32, 4, 'a')}), &icon).fault, ResourceFault::kNone);
  Bytes version;
  ASSERT_EQ(MakeVersionBlock({{VersionKey::kProductName, "Demo"}}, &version).fault,
            ResourceFault::kNone);
  for (const Row& row : rows) {
    std::vector<Resource> ours = OurResources();
    ours.insert(ours.end(), row.manifests.begin(), row.manifests.end());
    const Bytes stub = Stub(ours);
    StubResources given;
    given.icon = &icon;
    given.version = &version;
    given.requireAdministrator = row.requireAdministrator;
    Bytes out;
    ASSERT_EQ(CustomiseStub(stub.data(), uint32_t(stub.size()), given, &out).fault, row.fault)
        << row.what;
    if (row.fault != ResourceFault::kNone) continue;
    ExpectConsistent(out);
    std::vector<std::string> manifests;
    // Find would return just the first language, so the manifests are collected by hand, in the
    // tree's order that `expected` uses.
    for (const Resource& r : ResourcesOf(out)) {
      if (!r.type.isString && r.type.id == 24 && !r.name.isString && r.name.id == 1) {
        manifests.push_back(r.data);
      }
    }
    EXPECT_EQ(manifests, row.expected) << row.what;
    EXPECT_EQ(Find(ResourcesOf(out), 16, 1)->data, std::string(version.begin(), version.end()))
        << row.what;
  }
}

TEST(CustomiseStub, ImagesNotLaidOutAsOursAreRefused) {
  std::vector<IconImage> icon;
  ASSERT_EQ(ParseIcon(Ico({Dib(16, 4, 'a'), kPng}), &icon).fault, ResourceFault::kNone);
  std::vector<IconImage> bitmaps(icon.begin(), icon.begin() + 1);
  StubResources withPng, plain;
  withPng.icon = &icon;
  plain.icon = &bitmaps;

  Bytes notMz = Stub(OurResources());
  notMz[0] = 'Z';
  Bytes noTree = Stub(OurResources());
  Set32(noTree, kOpt + 96 + 16, 0);
  Set32(noTree, kOpt + 96 + 20, 0);
  const Bytes whole = Stub(OurResources());
  // 0x50 bytes end inside the file header, which runs from 0x44 to 0x58, so the signatures are
  // intact but the headers are not complete.
  const Bytes cut(whole.begin(), whole.begin() + 0x50);
  Bytes pe32plus = Stub(OurResources());
  Set32(pe32plus, kOpt, 0x20B);
  Bytes badTree = Stub(OurResources());
  // Offset 12 of the root holds both 16-bit counts: this sets the named entries to 65535 and the
  // id entries to 0.
  Set32(badTree, kTextRaw + kCode + 12, 0xFFFF);  // the root claims 65535 entries
  StubShape signedShape, overlay, after, trailing;
  signedShape.signedImage = true;
  overlay.overlay = "QRVA and an archive behind it";
  after.sectionAfter = true;
  trailing.afterTree = 16;
  const struct {
    const char* what;
    Bytes stub;
    const StubResources& given;
    ResourceFault error;
  } cases[] = {
      {"not MZ", notMz, plain, ResourceFault::kNotPe},
      {"cut in its headers", cut, plain, ResourceFault::kNotPe},
      {"PE32+", pe32plus, plain, ResourceFault::kNotPe},
      {"no resources", noTree, plain, ResourceFault::kNoResources},
      {"signed", Stub(OurResources(), signedShape), plain, ResourceFault::kSigned},
      {"bytes after the section", Stub(OurResources(), overlay), plain,
       ResourceFault::kResourcesNotLast},
      {"a section after", Stub(OurResources(), after), plain, ResourceFault::kResourcesNotLast},
      {"code after the tree", Stub(OurResources(), trailing), plain, ResourceFault::kResourcesNotLast},
      {"damaged tree", badTree, plain, ResourceFault::kBadTree},
      {"PNG for Windows before Vista", Stub(OurResources()), withPng, ResourceFault::kPngIcon},
  };
  for (const auto& c : cases) {
    Bytes out;
    const ResourceError e = CustomiseStub(c.stub.data(), uint32_t(c.stub.size()), c.given, &out);
    EXPECT_EQ(e.fault, c.error) << c.what;
    // The PNG is the second image given, so the error must carry index 1.
    if (c.error == ResourceFault::kPngIcon) EXPECT_EQ(e.image, 1u);
    EXPECT_STRNE(ResourceFaultText(c.error), "unknown error");
  }

  // A stub made for Vista and later takes PNG images as they are.
  StubShape vista;
  vista.subsystemMajor = 6;
  const Bytes modern = Stub(OurResources(), vista);
  EXPECT_TRUE(StubReadsPngIcons(modern.data(), uint32_t(modern.size())));
  Bytes out;
  ASSERT_EQ(CustomiseStub(modern.data(), uint32_t(modern.size()), withPng, &out).fault,
            ResourceFault::kNone);
  // Replacing the group frees image id 1, so the bitmap takes 1 and the PNG takes 2.
  EXPECT_EQ(Find(ResourcesOf(out), 3, 2)->data, kPng);
}

}  // namespace
}  // namespace qrv
