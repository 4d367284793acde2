// No C or C++ library calls, no allocation of its own: the extractor compiles this file in.
#include "container/open.h"

namespace qrv {

bool ReadAtMemory(void* memoryFile, uint64_t offset, void* buf, uint32_t n) {
  const MemoryFile& file = *static_cast<const MemoryFile*>(memoryFile);
  if (n > file.size || offset > file.size - n) return false;
  const uint8_t* from = file.data + offset;
  uint8_t* to = static_cast<uint8_t*>(buf);
  for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
  return true;
}

ReadError OpenArchive(uint64_t fileSize, ReadAtFn readAt, void* readContext, uint32_t codePage,
                      AllocateFn allocate, void* allocateContext, ArchiveLayout* layout,
                      uint8_t** directory) {
  *directory = nullptr;
  ReadError e = LocateArchive(fileSize, readAt, readContext, layout);
  if (e != ReadError::kNone) return e;
  // LocateArchive has checked that the directory lies inside the file and holds at least its
  // closing empty entry; the file may still be larger than the caller's memory. Behind the
  // directory the buffer holds the check's room for its names.
  const uint32_t d = layout->directoryLength;
  const uint32_t scratch = DirectoryScratchSize(d);
  if (scratch > ~uint32_t(0) - d) return ReadError::kNoMemory;
  *directory = allocate(allocateContext, d + scratch);
  if (!*directory) return ReadError::kNoMemory;
  if (!readAt(readContext, layout->directoryOffset, *directory, layout->directoryLength)) {
    return ReadError::kReadFailed;
  }
  return CheckDirectory(layout, *directory, codePage, *directory + d);
}

}  // namespace qrv
