// The format-2 reader on any header, directory and data: the input stands between a small image
// and a trailer whose CRC is made to match what the header says is header and directory (its Q
// bytes as stored), so that the fuzzer gets past the CRC to the directory's decoding and every
// later rule. The archive is either refused or every entry it hands back lies inside the
// unpacked directory, with a path of safe components, the files' sizes adding up to the
// unpacked size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/crc32.h"
#include "container/format2.h"
#include "container/utf.h"

namespace {

uint8_t* Allocate(void* context, uint32_t length) {
  std::vector<uint8_t>& buffer = *static_cast<std::vector<uint8_t>*>(context);
  buffer.resize(length);
  return buffer.data();
}

void Require(bool condition) {
  if (!condition) abort();
}

constexpr size_t kImage = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file = {'M', 'Z'};
  file.insert(file.end(), data, data + size);
  size_t meta = size;
  if (size >= qrv::kFixedHeader2Size) {
    meta = qrv::kFixedHeader2Size + qrv::ReadLe16(data + qrv::kAppNameLength2Offset) +
           qrv::ReadLe16(data + qrv::kCommandLineLength2Offset) +
           qrv::ReadLe32(data + qrv::kDirectoryPackedLengthOffset);
    if (meta > size) meta = size;
  }
  uint8_t trailer[qrv::kTrailer2Size];
  qrv::WriteLe64(trailer + qrv::kHeaderOffset2Offset, kImage);
  memcpy(trailer + qrv::kTag2Offset, qrv::kTag2, qrv::kTagSize);
  qrv::WriteLe32(trailer + qrv::kMetaCrcOffset, qrv::Crc32Update(0, data, meta));
  file.insert(file.end(), trailer, trailer + sizeof trailer);

  qrv::ByteView m = {file.data(), file.size()};
  qrv::ArchiveLayout layout;
  std::vector<uint8_t> dirBuffer, scratch;
  uint8_t* directory = nullptr;
  const qrv::LayoutFormat* const format = &qrv::kFormat2;
  const qrv::ArchiveError e = qrv::OpenArchive(&format, 1, file.size(), qrv::ReadAtMemory, &m, 0,
                                               Allocate, &dirBuffer, &scratch, &layout, &directory);
  if (e != qrv::ArchiveError::kNone) return 0;
  Require(layout.dataOffset + layout.packedSize + qrv::kTrailer2Size == file.size());
  Require(layout.directoryOffset + layout.directoryPackedLength == layout.dataOffset);
  Require(layout.directoryMethod == qrv::kDirectoryStored
              ? layout.directoryPackedLength == layout.directoryLength
              : layout.directoryMethod == qrv::kDirectoryLzma2 && layout.directoryLength > 0);
  Require(layout.directoryLength == 0 || dirBuffer.size() == qrv::Directory2BufferSize(layout));
  uint8_t piece[13];
  qrv::CheckDataCrc(layout, qrv::ReadAtMemory, &m, piece, sizeof piece);

  qrv::EntryCursor c = qrv::FirstEntry(layout, directory);
  qrv::Entry entry;
  uint64_t sum = 0;
  uint32_t count = 0;
  while (qrv::NextEntry(&c, &entry)) {
    ++count;
    Require(entry.kind <= qrv::EntryKind::kFolder && entry.hasCrc);
    Require(entry.offset == sum);
    sum += entry.size;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(entry.path);
    Require(p >= directory && p + entry.pathLength <= directory + layout.directoryLength);
    Require(qrv::IsStrictUtf8(p, entry.pathLength));
    // Every component again, on its own.
    uint16_t units[600];
    uint32_t n = 0;
    for (uint32_t i = 0; i <= entry.pathLength;) {
      if (i == entry.pathLength || p[i] == '/') {
        Require(qrv::IsSafeComponent(units, n));
        n = 0;
        ++i;
        continue;
      }
      const uint32_t cp = qrv::NextCodePoint(p, entry.pathLength, &i);
      Require(n < 598);
      n += qrv::Utf16Units(cp, units + n);
    }
  }
  Require(count == layout.entryCount);
  Require(sum == layout.unpackedSize);
  return 0;
}
