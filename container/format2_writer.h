// Writing side of format 2: the header, directory entries and the trailer (container/format2.h
// has the layout). Used by the build (pack/) and the tests; the extractor does not link it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "container/format2.h"

namespace qrv {

struct Header2 {
  uint8_t method = kMethodStored;
  uint8_t dictionaryProperty = 0;
  uint32_t flags = 0;
  uint64_t unpackedSize = 0;
  uint64_t packedSize = 0;
  uint32_t dataCrc = 0;
  uint32_t entryCount = 0;
  uint32_t directoryLength = 0;
  std::string appName;      // UTF-8, at most kMaxAppName2Length bytes (the caller checks)
  std::string commandLine;  // UTF-8, at most kMaxCommandLine2Length bytes
};

// The header's bytes: 40 fixed, then the two texts.
std::vector<uint8_t> EncodeHeader2(const Header2& header);

// One directory entry appended to `directory`: kind, path length, size, CRC, path.
void AppendEntry2(std::vector<uint8_t>* directory, uint8_t kind, const std::string& path,
                  uint64_t size, uint32_t crc);

// headerOffset, "QRV2", the CRC of header and directory.
void EncodeTrailer2(uint64_t headerOffset, uint32_t metaCrc, uint8_t out[kTrailer2Size]);

// The smallest LZMA2 dictionary property whose size holds `bytes` (at least 4 KiB), at most
// kMaxDictionaryProperty.
uint8_t DictionaryPropertyFor(uint64_t bytes);

}  // namespace qrv
