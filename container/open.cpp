// No C or C++ library calls, no allocation of its own: the extractor compiles this file in.
#include "container/open.h"

namespace qrv {

bool ReadAtMemory(void* memoryFile, uint64_t offset, void* buf, uint32_t n) {
  const ByteView& file = *static_cast<const ByteView*>(memoryFile);
  if (n > file.size || offset > file.size - n) return false;
  const uint8_t* from = file.data + offset;
  uint8_t* to = static_cast<uint8_t*>(buf);
  for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
  return true;
}

ArchiveError OpenArchive(const LayoutFormat* const* formats, uint32_t count, uint64_t fileSize,
                         ReadAtFn readAt, void* readContext, uint32_t codePage,
                         AllocateFn allocate, void* directoryContext, void* scratchContext,
                         ArchiveLayout* layout, uint8_t** directory) {
  *directory = nullptr;
  ArchiveError e = ArchiveError::kNoTag;
  for (uint32_t i = 0; i < count && e == ArchiveError::kNoTag; ++i) {
    e = formats[i]->locate(fileSize, readAt, readContext, layout);
    if (e == ArchiveError::kNone) {
      return formats[i]->load(layout, readAt, readContext, codePage, allocate, directoryContext,
                              scratchContext, directory);
    }
  }
  return e;
}

}  // namespace qrv
