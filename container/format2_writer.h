// Writing side of format 2: the header, the directory's columns and the trailer (container/format2.h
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
  uint32_t directoryLength = 0;        // D, unpacked
  uint32_t directoryPackedLength = 0;  // Q, as it stands in the file (D when stored)
  uint8_t directoryMethod = kDirectoryStored;
  std::string appName;      // UTF-8, at most kMaxAppName2Length bytes (the caller checks)
  std::string commandLine;  // UTF-8, at most kMaxCommandLine2Length bytes
};

namespace format2 {

// The header's bytes: 45 fixed, then the two texts.
std::vector<uint8_t> EncodeHeader(const Header2& header);

// headerOffset, "QRV2", the CRC of header and directory.
void EncodeTrailer(uint64_t headerOffset, uint32_t metaCrc, uint8_t out[kTrailer2Size]);

}  // namespace format2

// The unpacked directory, built an entry at a time and laid out in columns by Bytes():
//
//   Directory2Builder b;
//   b.Add(EntryKind::kFolder, "bin", 0, 0); b.Add(EntryKind::kFile, "bin/a.exe", size, crc);
//   b.SetCrc(1, crc);                   // a file's CRC, once its bytes are read
//   std::vector<uint8_t> d = b.Bytes(); // b.Length() bytes: kinds, lengths, sizes, paths, times,
//                                       // attributes, CRCs
class Directory2Builder {
 public:
  void Add(EntryKind kind, const std::string& path, uint64_t size, uint32_t crc) {
    Add(uint8_t(kind), path, size, crc);
  }
  // Any kind byte, an unknown one among them (the tests' damaged directories).
  void Add(uint8_t kind, const std::string& path, uint64_t size, uint32_t crc);
  // The last entry's time of last write (100 ns since 1601) and attribute byte; 0 and 0 until
  // set. Any value (the tests' damaged directories); the build gives a time of at most
  // kMaxEntryTime and kAttributeReadOnly or 0.
  void SetTimeAndAttributes(uint64_t time, uint8_t attributes) {
    times_.back() = time;
    attributes_.back() = attributes;
  }
  void SetCrc(size_t entry, uint32_t crc) { crcs_[entry] = crc; }
  size_t Count() const { return kinds_.size(); }
  // 24 bytes per entry and the paths: D.
  uint64_t Length() const { return uint64_t(kEntryFixedSize) * kinds_.size() + paths_.size(); }
  std::vector<uint8_t> Bytes() const;

 private:
  std::vector<uint8_t> kinds_;
  std::vector<uint16_t> lengths_;
  std::vector<uint64_t> sizes_;
  std::vector<uint32_t> crcs_;
  std::vector<uint64_t> times_;
  std::vector<uint8_t> attributes_;
  std::string paths_;
};

// LZMA2's uncompressed chunks (control 0x02: no dictionary reset, at most 64 KiB each) holding
// `n` bytes, then the end marker: what carries a stream on with bytes that were not known when
// the stream before them was compressed. StoredChunksLength(n) bytes, written to `out`.
size_t StoredChunksLength(size_t n);
void PutStoredChunks(const uint8_t* data, size_t n, uint8_t* out);

// The smallest LZMA2 dictionary property whose size holds `bytes` (at least 4 KiB), at most
// kMaxDictionaryProperty.
uint8_t DictionaryPropertyFor(uint64_t bytes);

}  // namespace qrv
