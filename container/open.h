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

// The bytes OpenArchive asks for: the directory, up to 3 bytes to a multiple of 4, then
// DirectoryScratchSize(directoryLength) words of room for the check; 0 beyond 32 bits.
uint32_t OpenBufferSize(uint32_t directoryLength);

// Format 1's load (kFormat1.load), after LocateArchive: one buffer from `allocate` (with
// directoryContext) of OpenBufferSize(directoryLength) bytes (kNoMemory when it gives none or
// that is beyond 32 bits), the directory read into its start at directoryOffset (kReadFailed),
// CheckDirectory with the words behind it as its room. `*directory` is the buffer as soon as
// there is one, whatever the result: the caller releases it; it stays null when none was asked
// for or given.
//
// Forwarder to OpenArchive with kFormat1 alone, until its last users have moved.
ArchiveError OpenArchive(uint64_t fileSize, ReadAtFn readAt, void* readContext, uint32_t codePage,
                         AllocateFn allocate, void* allocateContext, ArchiveLayout* layout,
                         uint8_t** directory);

}  // namespace qrv
