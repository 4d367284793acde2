// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320), incremental: start with 0.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qrv {

uint32_t Crc32Update(uint32_t crc, const void* data, size_t n);

}  // namespace qrv
