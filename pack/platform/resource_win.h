// The programs' own resources of type "BINARY" (the Windows programs carry the extractor image
// as BINARY IDR_BINARY_EXTRACTOR, pack/extractor_resource.h).
//
//   qrv::ResourceBytes stub = qrv::LoadBinaryResource(IDR_BINARY_EXTRACTOR);
//   if (stub.size == 0) ...  // built without it
#pragma once
#include <stdint.h>

namespace qrv {

struct ResourceBytes {
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // 0 when the resource is absent
};

// The bytes of resource `id` of type "BINARY" in the program's own image.
ResourceBytes LoadBinaryResource(unsigned id);

}  // namespace qrv
