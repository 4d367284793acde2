// The text the format-2 paths and names stand on: strict UTF-8 and the simple upper-case
// mapping by which Windows compares names.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "container/utf.h"

namespace qrv {
namespace {

TEST(Utf, FoldingIsTheSimpleUpperCaseMapping) {
  const struct {
    uint16_t unit, folded;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {0xE9, 0xC9}, {0xFF, 0x178},
               {0xDF, 0xDF} /* ß */, {0x101, 0x100}, {0x100, 0x100}, {0x3C2, 0x3A3} /* ς */,
               {0x3C3, 0x3A3}, {0x451, 0x401}, {0x1C5, 0x1C4}, {0xFF41, 0xFF21}, {0x3042, 0x3042},
               {0xD83D, 0xD83D}, {0x2C65, 0x023A}, {0xA7C1, 0xA7C0}};
  for (const auto& c : cases) EXPECT_EQ(FoldUnit(c.unit), c.folded) << std::hex << c.unit;
}

TEST(Utf, StrictUtf8) {
  const struct {
    std::string bytes;
    bool ok;
  } cases[] = {{"", true}, {"abc", true}, {"é", true}, {"日本", true}, {"😀", true},
               {"\xF4\x8F\xBF\xBF", true}, {"\xC2\x80", true},
               {"\xC1\xBF", false}, {"\xE0\x9F\xBF", false}, {"\xF0\x8F\xBF\xBF", false},
               {"\xED\xBF\xBF", false}, {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},
               {"\xFF", false}, {"\xC3", false}, {"\xC3\x28", false}, {std::string(1, '\0'), false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsStrictUtf8(reinterpret_cast<const uint8_t*>(c.bytes.data()), uint32_t(c.bytes.size())), c.ok)
        << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace qrv
