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

namespace {

uint32_t RoundUpTo4(uint32_t n) { return (n + 3) & ~uint32_t(3); }

}  // namespace

uint32_t OpenBufferSize(uint32_t directoryLength) {
  // Behind the directory, at the next multiple of 4, the check's room for its names.
  const uint32_t room = RoundUpTo4(directoryLength);
  const uint32_t words = DirectoryScratchSize(directoryLength);
  if (directoryLength > room || words > (~uint32_t(0) - room) / 4) return 0;
  return room + 4 * words;
}

namespace {

ArchiveError LoadDirectory1(ArchiveLayout* layout, ReadAtFn readAt, void* readContext,
                            uint32_t codePage, AllocateFn allocate, void* directoryContext,
                            void* /*scratchContext*/, uint8_t** directory) {
  // LocateArchive has checked that the directory lies inside the file and holds at least its
  // closing empty entry; the file may still be larger than the caller's memory.
  const uint32_t d = layout->directoryLength;
  const uint32_t size = OpenBufferSize(d);
  if (size == 0) return ArchiveError::kNoMemory;
  *directory = allocate(directoryContext, size);
  if (!*directory) return ArchiveError::kNoMemory;
  if (!readAt(readContext, layout->directoryOffset, *directory, d)) {
    return ArchiveError::kReadFailed;
  }
  uint32_t* room = reinterpret_cast<uint32_t*>(*directory + RoundUpTo4(d));
  return CheckDirectory(layout, *directory, codePage, room);
}

}  // namespace

const LayoutFormat kFormat1 = {Format::kOne, LocateArchive, LoadDirectory1};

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

ArchiveError OpenArchive(uint64_t fileSize, ReadAtFn readAt, void* readContext, uint32_t codePage,
                         AllocateFn allocate, void* allocateContext, ArchiveLayout* layout,
                         uint8_t** directory) {
  *directory = nullptr;
  const ArchiveError e = LocateArchive(fileSize, readAt, readContext, layout);
  if (e != ArchiveError::kNone) return e;
  return LoadDirectory1(layout, readAt, readContext, codePage, allocate, allocateContext,
                        allocateContext, directory);
}

}  // namespace qrv
