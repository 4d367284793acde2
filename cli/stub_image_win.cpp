#include <windows.h>

#include "cli/stub_image.h"

namespace qrv {
namespace cli {

ExtractorImage EmbeddedStub() {
  ExtractorImage image;
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(101), "BINARY");
  if (!found) return image;
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return image;
  image.data = static_cast<const uint8_t*>(bytes);
  image.size = SizeofResource(nullptr, found);
  return image;
}

}  // namespace cli
}  // namespace qrv
