// The reader on any bytes, taken as a whole file and opened as every program opens it: it either
// refuses them or hands back a directory whose every entry lies inside the archive, with a safe
// name that no other entry's name is to Windows, the sizes adding up. Built once with format 1
// alone (as its stub opens), once with both layouts (as the command line opens: archive_fuzz).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/archive.h"
#include "container/format2.h"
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
  std::vector<uint8_t> buffer, scratch;
  uint8_t* directory = nullptr;
#ifdef QRV_FUZZ_BOTH_FORMATS
  const qrv::LayoutFormat* const formats[] = {&qrv::kFormat1, &qrv::kFormat2};
#else
  const qrv::LayoutFormat* const formats[] = {&qrv::kFormat1};
#endif
  const uint32_t count = sizeof formats / sizeof formats[0];
  const qrv::ArchiveError error = qrv::OpenArchive(formats, count, size, qrv::ReadAtMemory, &file,
                                                   codePage, Allocate, &buffer, &scratch, &layout,
                                                   &directory);
  // Format 2 is fuzzed on its own with its CRCs made to match (format2_fuzz); here it is only
  // refused or walked.
  if (layout.format == qrv::Format::kTwo) {
    if (error != qrv::ArchiveError::kNone) return 0;
    qrv::EntryCursor c = qrv::FirstEntry(layout, directory);
    uint64_t sum = 0;
    for (qrv::Entry e; qrv::NextEntry(&c, &e); sum += e.size) Require(e.offset == sum);
    Require(sum == layout.unpackedSize);
    return 0;
  }
  // A buffer is asked for only once the directory lies inside the archive.
  if (directory) {
    Require(directory == buffer.data() &&
            buffer.size() == qrv::OpenBufferSize(layout.directoryLength));
    Require(layout.archiveEnd <= size && layout.archiveEnd >= qrv::kTrailerSize);
    Require(layout.directoryOffset + layout.directoryLength <= layout.archiveEnd - qrv::kTrailerSize);
    Require(memcmp(directory, data + layout.directoryOffset, layout.directoryLength) == 0);
  }
  if (error != qrv::ArchiveError::kNone) return 0;
  Require(directory != nullptr);

  uint64_t sum = 0;
  qrv::EntryCursor c = qrv::FirstEntry(layout, directory);
  qrv::Entry e;
  std::vector<qrv::Entry> seen;  // no two names Windows takes for one
  while (qrv::NextEntry(&c, &e)) {
    if (seen.size() < 256) {
      for (const qrv::Entry& s : seen) {
        Require(qrv::CompareFoldedNames(s.path, s.pathLength, e.path, e.pathLength, codePage) != 0);
      }
      seen.push_back(e);
    }
    Require(e.kind == qrv::EntryKind::kFile && !e.hasCrc);
    Require(qrv::IsSafeEntryName(e.path, e.pathLength, codePage));
    Require(strlen(e.path) == e.pathLength);
    Require(e.offset == sum);
    sum += e.size;
    Require(layout.dataOffset + e.offset + e.size <= layout.archiveEnd - qrv::kTrailerSize);
  }
  Require(sum == layout.packedSize && sum == layout.unpackedSize);
  Require(layout.dataOffset + sum + qrv::kTrailerSize == layout.archiveEnd);
  return 0;
}
