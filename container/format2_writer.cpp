#include "container/format2_writer.h"

namespace qrv {

namespace format2 {

std::vector<uint8_t> EncodeHeader(const Header2& h) {
  std::vector<uint8_t> out(kFixedHeader2Size + h.appName.size() + h.commandLine.size(), 0);
  uint8_t* p = out.data();
  WriteLe16(p + kVersion2Offset, kFormat2Version);
  p[kMethodOffset] = h.method;
  p[kDictionaryPropertyOffset] = h.dictionaryProperty;
  WriteLe32(p + kFlagsOffset, h.flags);
  WriteLe64(p + kUnpackedSizeOffset, h.unpackedSize);
  WriteLe64(p + kPackedSizeOffset, h.packedSize);
  WriteLe32(p + kDataCrcOffset, h.dataCrc);
  WriteLe32(p + kEntryCount2Offset, h.entryCount);
  WriteLe32(p + kDirectoryLength2Offset, h.directoryLength);
  WriteLe32(p + kDirectoryPackedLengthOffset, h.directoryPackedLength);
  p[kDirectoryMethodOffset] = h.directoryMethod;
  WriteLe16(p + kAppNameLength2Offset, uint16_t(h.appName.size()));
  WriteLe16(p + kCommandLineLength2Offset, uint16_t(h.commandLine.size()));
  const std::string texts = h.appName + h.commandLine;
  for (size_t i = 0; i < texts.size(); ++i) p[kFixedHeader2Size + i] = uint8_t(texts[i]);
  return out;
}

void EncodeTrailer(uint64_t headerOffset, uint32_t metaCrc, uint8_t out[kTrailer2Size]) {
  WriteLe64(out + kHeaderOffset2Offset, headerOffset);
  for (uint32_t i = 0; i < kTagSize; ++i) out[kTag2Offset + i] = kTag2[i];
  WriteLe32(out + kMetaCrcOffset, metaCrc);
}

}  // namespace format2

void Directory2Builder::Add(uint8_t kind, const std::string& path, uint64_t size, uint32_t crc) {
  kinds_.push_back(kind);
  lengths_.push_back(uint16_t(path.size()));
  sizes_.push_back(size);
  crcs_.push_back(crc);
  times_.push_back(0);
  attributes_.push_back(0);
  paths_ += path;
}

std::vector<uint8_t> Directory2Builder::Bytes() const {
  const size_t n = kinds_.size();
  std::vector<uint8_t> out(size_t(Length()), 0);
  uint8_t* p = out.data();
  for (size_t i = 0; i < n; ++i) {
    p[n * kKindOffset + i] = kinds_[i];
    WriteLe16(p + n * kPathLengthOffset + 2 * i, lengths_[i]);
    WriteLe64(p + n * kEntrySizeOffset + 8 * i, sizes_[i]);
    uint8_t* tail = p + out.size() - n * kEntryTailSize;
    WriteLe64(tail + kEntryTimeSize * i, times_[i]);
    tail[n * kEntryTimeSize + i] = attributes_[i];
    WriteLe32(p + out.size() - n * kEntryCrcSize + kEntryCrcSize * i, crcs_[i]);
  }
  for (size_t i = 0; i < paths_.size(); ++i) p[n * kEntryPathsOffset + i] = uint8_t(paths_[i]);
  return out;
}

namespace {
constexpr size_t kStoredChunk = 1u << 16;
}  // namespace

// Three header bytes per started 64 KiB, plus the end marker: 65537 bytes take two chunks, so
// 65537 + 6 + 1 = 65544; n = 0 gives 1.
size_t StoredChunksLength(size_t n) { return n + 3 * ((n + kStoredChunk - 1) / kStoredChunk) + 1; }

void PutStoredChunks(const uint8_t* data, size_t n, uint8_t* out) {
  for (size_t at = 0; at < n;) {
    const size_t piece = n - at < kStoredChunk ? n - at : kStoredChunk;
    out[0] = 0x02;
    // Size minus one, high byte first, so a full 65536 fits as FF FF; the loop condition keeps
    // piece at least 1.
    out[1] = uint8_t((piece - 1) >> 8);
    out[2] = uint8_t(piece - 1);
    for (size_t i = 0; i < piece; ++i) out[3 + i] = data[at + i];
    out += 3 + piece;
    at += piece;
  }
  *out = 0x00;
}

uint8_t DictionaryPropertyFor(uint64_t bytes) {
  uint8_t prop = 0;
  while (prop < kMaxDictionaryProperty && Lzma2DictionarySize(prop) < bytes) ++prop;
  return prop;
}

}  // namespace qrv
