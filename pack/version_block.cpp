// The version block: VS_VERSIONINFO of the fixed part and one string table, each node laid out
// byte by byte with its padding.
#include "pack/version_block.h"

#include "container/utf.h"
#include "pack/resource_bytes.h"
#include "pack/resource_tree.h"

namespace qrv {

using namespace resource_bytes;

namespace {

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
constexpr uint16_t kBinaryValue = 0, kTextValue = 1;
constexpr uint32_t kMaxNodeLength = 0xFFFF;

std::u16string Ascii16(const char* text) {
  std::u16string out;
  while (*text) out += char16_t(*text++);
  return out;
}

// The text in UTF-16, read as strict UTF-8 (container/utf.h: no overlong forms, no surrogates,
// nothing past U+10FFFF, no NUL).
bool Utf16Of(const std::string& utf8, std::u16string* out) {
  out->clear();
  const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8.data());
  if (utf8.size() > UINT32_MAX) return false;
  const uint32_t n = uint32_t(utf8.size());
  for (uint32_t i = 0; i < n;) {
    const uint32_t c = NextCodePoint(s, n, &i);
    if (c == kBadCodePoint) return false;
    uint16_t units[2];
    for (uint32_t k = 0, count = Utf16Units(c, units); k < count; ++k) *out += char16_t(units[k]);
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
  out.assign(6, 0);
  for (char16_t c : key) Append16(out, c);
  Append16(out, 0);
  if (!value.empty()) {
    PadTo(out, 4);
    out.insert(out.end(), value.begin(), value.end());
  }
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

const char* VersionKeyName(VersionKey key) {
  return key < VersionKey::kCount ? kVersionKeyNames[size_t(key)] : "";
}

bool FindVersionKey(const std::string& name, VersionKey* key) {
  for (size_t i = 0; i < size_t(VersionKey::kCount); ++i) {
    if (name == kVersionKeyNames[i]) {
      *key = VersionKey(i);
      return true;
    }
  }
  return false;
}

bool ParseVersionNumbers(const std::string& text, uint32_t* ms, uint32_t* ls) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t count = 0, i = 0;
  char separator = 0;
  while (true) {
    if (count == 4) return false;
    size_t digits = 0;
    uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
      value = value * 10 + uint32_t(text[i++] - '0');
      ++digits;
    }
    if (digits == 0 || value > 0xFFFF) return false;
    parts[count++] = value;
    if (i == text.size()) break;
    if (text[i] != '.' && text[i] != ',') return false;
    if (separator && text[i] != separator) return false;
    separator = text[i++];
    while (separator == ',' && i < text.size() && text[i] == ' ') ++i;
  }
  *ms = parts[0] << 16 | parts[1];
  *ls = parts[2] << 16 | parts[3];
  return true;
}

ResourceError MakeVersionBlock(const std::vector<VersionText>& texts,
                               std::vector<uint8_t>* block) {
  uint32_t numbers[4] = {0, 0, 0, 0};  // file MS, LS, product MS, LS
  std::vector<std::vector<uint8_t>> strings;
  for (size_t k = 0; k < size_t(VersionKey::kCount); ++k) {
    for (const VersionText& t : texts) {
      if (size_t(t.key) != k) continue;
      if (t.key == VersionKey::kFileVersion || t.key == VersionKey::kProductVersion) {
        uint32_t* n = numbers + (t.key == VersionKey::kFileVersion ? 0 : 2);
        if (!ParseVersionNumbers(t.utf8, n, n + 1)) {
          return {ResourceFault::kVersionNotNumeric, 0, t.key};
        }
      }
      std::u16string value;
      if (!Utf16Of(t.utf8, &value)) return {ResourceFault::kVersionNotText, 0, t.key};
      std::vector<uint8_t> bytes;
      for (char16_t c : value) Append16(bytes, c);
      Append16(bytes, 0);
      strings.emplace_back();
      if (!Node(Ascii16(kVersionKeyNames[k]), kTextValue, bytes, uint32_t(value.size() + 1), {},
                &strings.back())) {
        return {ResourceFault::kVersionTooLong, 0, t.key};
      }
    }
  }

  std::vector<uint8_t> fixed;
  for (uint32_t v : {kFixedSignature, kFixedStructVersion, numbers[0], numbers[1], numbers[2],
                     numbers[3], kFlagsMask, 0u, kOsNtWindows32, kFileTypeApp, 0u, 0u, 0u}) {
    Append32(fixed, v);
  }
  std::vector<uint8_t> translation;
  Append16(translation, kStubLanguage);
  Append16(translation, 1200);  // UTF-16

  std::vector<uint8_t> table, stringInfo, var, varInfo;
  const bool fits =
      Node(Ascii16("041104b0"), kTextValue, {}, 0, strings, &table) &&
      Node(Ascii16("StringFileInfo"), kTextValue, {}, 0, {table}, &stringInfo) &&
      Node(Ascii16("Translation"), kBinaryValue, translation, uint32_t(translation.size()), {},
           &var) &&
      Node(Ascii16("VarFileInfo"), kTextValue, {}, 0, {var}, &varInfo) &&
      Node(Ascii16("VS_VERSION_INFO"), kBinaryValue, fixed, kFixedInfoSize, {stringInfo, varInfo},
           block);
  return {fits ? ResourceFault::kNone : ResourceFault::kVersionTooLong};
}

}  // namespace qrv
