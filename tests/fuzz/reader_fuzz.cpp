// The reader on any bytes, taken as a whole file and opened as every program opens it: it either
// refuses them or hands back a directory whose every entry lies inside the archive, with a safe
// name that no other entry's name is to Windows, the sizes adding up.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/names.h"
#include "container/open.h"
#include "container/reader.h"

namespace {

// The directory and the check's room must be one buffer of exactly their length, so that any
// read past it is caught.
uint8_t* Allocate(void* context, uint32_t length) {
  std::vector<uint8_t>& buffer = *static_cast<std::vector<uint8_t>*>(context);
  buffer.resize(length);
  return buffer.data();
}

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qrv::ByteView file = {data, size};
  // The first byte chooses the code page the names are checked in; the rest is the file.
  static const uint32_t kCodePages[] = {932, 936, 1252};
  const uint32_t codePage = size > 0 ? kCodePages[data[0] % 3] : 932;

  qrv::ArchiveLayout layout;
  std::vector<uint8_t> buffer;
  uint8_t* directory = nullptr;
  const qrv::ReadError error = qrv::OpenArchive(size, qrv::ReadAtMemory, &file, codePage,
                                                Allocate, &buffer, &layout, &directory);
  // A buffer is asked for only once the directory lies inside the archive.
  if (directory) {
    Require(directory == buffer.data() &&
            buffer.size() == qrv::OpenBufferSize(layout.directoryLength));
    Require(layout.archiveEnd <= size && layout.archiveEnd >= qrv::kTrailerSize);
    Require(layout.directoryOffset + layout.directoryLength <= layout.archiveEnd - qrv::kTrailerSize);
    Require(memcmp(directory, data + layout.directoryOffset, layout.directoryLength) == 0);
  }
  if (error != qrv::ReadError::kNone) return 0;
  Require(directory != nullptr);

  uint64_t sum = 0;
  qrv::DirectoryCursor c = qrv::FirstEntry(layout, directory);
  qrv::EntryView e;
  std::vector<qrv::EntryView> seen;  // no two names Windows takes for one
  while (qrv::NextEntry(&c, &e)) {
    if (seen.size() < 256) {
      for (const qrv::EntryView& s : seen) {
        Require(qrv::CompareFoldedNames(s.name, s.nameLength, e.name, e.nameLength, codePage) != 0);
      }
      seen.push_back(e);
    }
    Require(qrv::IsSafeEntryName(e.name, e.nameLength, codePage));
    Require(strlen(e.name) == e.nameLength);
    Require(e.dataOffset == layout.dataOffset + sum);
    sum += e.size;
    Require(e.dataOffset + e.size <= layout.archiveEnd - qrv::kTrailerSize);
  }
  Require(sum == layout.packedSize);
  Require(layout.dataOffset + sum + qrv::kTrailerSize == layout.archiveEnd);
  return 0;
}
