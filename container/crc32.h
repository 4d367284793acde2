// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial and final value 0xFFFFFFFF),
// the check value of zip, gzip and PNG. No allocation, no C++ library, no OS calls.
//
//   uint32_t crc = 0;
//   crc = Crc32Update(crc, piece1, n1);
//   crc = Crc32Update(crc, piece2, n2);   // crc is now the CRC-32 of piece1 + piece2
//
// The tables are constants, computed by the compiler: the host build reads eight bytes a step
// through 8 KiB of them; a build for size (-Os/-Oz) a byte a step through 1 KiB; with
// QRV_CRC32_SMALL defined, a byte as two nibbles through 64 bytes (about a third the speed);
// with QRV_CRC32_STACK_TABLE, a byte a step through 1 KiB that each call makes on its stack
// (none in the image; about a microsecond a call).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qrv {

// The CRC-32 of the bytes before `data` whose CRC-32 is `crc`, followed by data[0..n).
// Crc32Update(0, data, n) is the CRC-32 of data alone.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t n);

}  // namespace qrv
