// Opening an archive in one call: locate the trailer and the header, have a buffer for the
// directory, read the directory into it, check it. Like the reader, it allocates nothing itself
// and calls no library: the buffer comes from the caller's callback, the bytes from its read-at
// callback (or from memory through ReadAtMemory).
//
//   ByteView file = {bytes, size};
//   ArchiveLayout layout;
//   uint8_t* directory = nullptr;
//   ReadError e = OpenArchive(size, ReadAtMemory, &file, codePage, Allocate, &owner, &layout,
//                             &directory);
//   // kNone: walk it with FirstEntry(layout, directory); either way the buffer is the caller's
#pragma once
#include <stdint.h>

#include "container/bytes.h"
#include "container/reader.h"

namespace qrv {

// ReadAtFn over a whole file held in memory (a ByteView, the context): false for any byte
// outside it.
bool ReadAtMemory(void* memoryFile, uint64_t offset, void* buf, uint32_t n);

// A buffer of `length` bytes (never 0) for the directory and the check's room behind it,
// aligned for 32-bit words as malloc's and new's are; null when it cannot be had.
typedef uint8_t* (*AllocateFn)(void* context, uint32_t length);

// The bytes OpenArchive asks for: the directory, up to 3 bytes to a multiple of 4, then
// DirectoryScratchSize(directoryLength) words of room for the check; 0 beyond 32 bits.
uint32_t OpenBufferSize(uint32_t directoryLength);

// LocateArchive, then one buffer from `allocate` of OpenBufferSize(directoryLength) bytes
// (kNoMemory when it gives none or that is beyond 32 bits), the directory read into its start
// at directoryOffset (kReadFailed), CheckDirectory with the words behind it as its room.
// `*directory` is the buffer as soon as there is one, whatever the result: the caller releases
// it; it stays null when none was asked for or given.
ReadError OpenArchive(uint64_t fileSize, ReadAtFn readAt, void* readContext, uint32_t codePage,
                      AllocateFn allocate, void* allocateContext, ArchiveLayout* layout,
                      uint8_t** directory);

}  // namespace qrv
