// The name check on any bytes: whatever it accepts is a bare name in that code page. And the
// folded comparison on any two halves: one order, each name one name with itself.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "container/names.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kCodePages[] = {932, 936, 949, 950, 1252, 65001};
  const uint32_t codePage = kCodePages[data[0] % 6];
  const char* name = reinterpret_cast<const char*>(data + 1);
  const uint32_t length = uint32_t(size - 1);
  const uint32_t half = length / 2;
  const int ab = qrv::CompareFoldedNames(name, half, name + half, length - half, codePage);
  const int ba = qrv::CompareFoldedNames(name + half, length - half, name, half, codePage);
  Require((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
  Require(qrv::CompareFoldedNames(name, length, name, length, codePage) == 0);
  if (!qrv::IsSafeEntryName(name, length, codePage)) return 0;

  Require(length > 0);
  uint32_t characters = 0;
  const uint8_t last = uint8_t(name[length - 1]);
  Require(last != '.' && last != ' ');
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t b = uint8_t(name[i]);
    if (codePage != 65001 || (b & 0xC0) != 0x80) ++characters;
    if (qrv::IsLeadByte(codePage, b)) {
      Require(i + 1 < length);
      const uint8_t trail = uint8_t(name[++i]);
      Require(trail >= 0x40);  // never a separator, colon, dot or control byte
      continue;
    }
    Require(b >= 0x20 && (b >= 0x80 || strchr("<>:\"/\\|?*", b) == nullptr));
  }
  Require(characters <= 255);
  return 0;
}
