// Opening an archive in one call: locate the trailer and the header, have a buffer for the
// directory, read the directory into it, check it. Like the reader, it allocates nothing itself
// and calls no library: the buffer comes from the caller's callback, the bytes from its read-at
// callback (or from memory through ReadAtMemory).
//
//   ByteView file = {bytes, size};
//   ArchiveLayout layout;
//   uint8_t* directory = nullptr;
//   const LayoutFormat* formats[] = {&kFormat1};
//   ArchiveError e = OpenArchive(formats, 1, size, ReadAtMemory, &file, codePage, Allocate,
//                                &owner, &owner, &layout, &directory);
//   // kNone: walk it with FirstEntry(layout, directory); either way the buffer is the caller's
#pragma once
#include <stdint.h>

#include "container/bytes.h"
#include "container/archive.h"
#include "container/reader.h"

namespace qrv {

// ReadAtFn over a whole file held in memory (a ByteView, the context): false for any byte
// outside it.
bool ReadAtMemory(void* memoryFile, uint64_t offset, void* buf, uint32_t n);

}  // namespace qrv
