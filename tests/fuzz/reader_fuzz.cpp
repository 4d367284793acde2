// The reader on any bytes, taken as a whole file: it either refuses them or hands back a
// directory whose every entry lies inside the archive, with a safe name, the sizes adding up.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/names.h"
#include "container/reader.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
};

bool ReadAt(void* context, uint64_t offset, void* buf, uint32_t n) {
  const Input& in = *static_cast<const Input*>(context);
  if (n > in.size || offset > in.size - n) return false;
  memcpy(buf, in.data + offset, n);
  return true;
}

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = {data, size};
  // The first byte chooses the code page the names are checked in; the rest is the file.
  static const uint32_t kCodePages[] = {932, 936, 1252};
  const uint32_t codePage = size > 0 ? kCodePages[data[0] % 3] : 932;

  qrv::ArchiveLayout layout;
  if (qrv::LocateArchive(size, ReadAt, &in, &layout) != qrv::ReadError::kNone) return 0;
  Require(layout.archiveEnd <= size && layout.archiveEnd >= qrv::kTrailerSize);
  Require(layout.directoryOffset + layout.directoryLength <= layout.archiveEnd - qrv::kTrailerSize);

  // The directory must be read into a buffer of exactly its length, so that any read past it
  // is caught.
  std::vector<uint8_t> directory(layout.directoryLength);
  memcpy(directory.data(), data + layout.directoryOffset, directory.size());
  if (qrv::CheckDirectory(&layout, directory.data(), codePage) != qrv::ReadError::kNone) return 0;

  uint64_t sum = 0;
  qrv::DirectoryCursor c = qrv::FirstEntry(layout, directory.data());
  qrv::EntryView e;
  while (qrv::NextEntry(&c, &e)) {
    Require(qrv::IsSafeEntryName(e.name, e.nameLength, codePage));
    Require(strlen(e.name) == e.nameLength);
    Require(e.dataOffset == layout.dataOffset + sum);
    sum += e.size;
    Require(e.dataOffset + e.size <= layout.archiveEnd - qrv::kTrailerSize);
  }
  Require(sum == layout.dataSize);
  Require(layout.dataOffset + sum + qrv::kTrailerSize == layout.archiveEnd);
  return 0;
}
