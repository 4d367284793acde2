// The programs' own resources of type "BINARY" (the Windows programs carry the extractor image
// as BINARY 101).
//
//   qrv::ResourceBytes stub = qrv::LoadBinaryResource(qrv::kExtractorResourceId);
//   if (stub.size == 0) ...  // built without it
#pragma once
#include <stdint.h>

namespace qrv {

// The extractor image in both Windows programs.
constexpr unsigned kExtractorResourceId = 101;

struct ResourceBytes {
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // 0 when the resource is absent
};

// The bytes of resource `id` of type "BINARY" in the program's own image.
ResourceBytes LoadBinaryResource(unsigned id);

}  // namespace qrv
