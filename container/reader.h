// Bounds-checked reading of an archive. No exceptions, no allocation, no OS calls: the file
// is reached through a read-at callback, and the directory buffer is the caller's.
//
//   ArchiveLayout layout;
//   ArchiveError e = format1::Locate(fileSize, ReadAtFile, &file, &layout);  // trailer + header
//   ... read layout.directoryLength bytes at layout.directoryOffset into dir, have room for
//   ... DirectoryScratchSize(layout.directoryLength) words ...
//   e = format1::CheckDirectory(&layout, dir, codePage, room);          // entries, sizes, names
//   EntryCursor c = format1::FirstEntry(layout, dir); Entry v;
//   while (format1::NextEntry(&c, &v)) { ... v.path (NUL-terminated), v.size ... }
//
// OpenArchive (container/archive.h, with kFormat1) does the first three steps in one call.
#pragma once
#include <stdint.h>

#include "container/archive.h"
#include "container/layout.h"

namespace qrv {

// The trailer's bytes and the archive's end: the last `shape.size` bytes of the file; in a
// signed PE (a certificate table that reaches the end of the file) only right in front of that
// table, after 0 to 7 zero bytes of padding, and a trailer anywhere else is damage. kTooShort,
// kReadFailed or kNoTag when there is none.
ArchiveError FindTrailer(uint64_t fileSize, ReadAtFn readAt, void* context,
                         const TrailerShape& shape, uint8_t* trailer, uint64_t* archiveEnd,
                         bool* isSigned);

// Format 1's side of the model (kFormat1, container/archive.h). Locate: the trailer is the last
// 8 bytes; in a signed PE (a certificate table that reaches the end of the file) it is found
// only right in front of that table, after 0 to 7 zero bytes of padding, and a trailer
// anywhere else is damage; header and directory must lie inside the archive, and appName and
// commandLine each end with a NUL inside their fields (bytes behind that NUL are ignored).
// Load: one buffer of OpenBufferSize(directoryLength) bytes (kNoMemory when none is given or
// that is beyond 32 bits), the directory read into its start, CheckDirectory with the words
// behind it as its room (no scratch of its own). The walk: each entry a bare name,
// NUL-terminated in the directory as well.
namespace format1 {
LocateFn Locate;
LoadFn Load;
FirstEntryFn FirstEntry;
NextEntryFn NextEntry;
}  // namespace format1

// The bytes format 1's load asks for: the directory, up to 3 bytes to a multiple of 4, then
// DirectoryScratchSize(directoryLength) words of room for the check; 0 beyond 32 bits.
uint32_t OpenBufferSize(uint32_t directoryLength);

// The room CheckDirectory needs for its check of the names, in 32-bit words: one for every
// entry a directory of that length can hold (an entry text takes at least 13 bytes with its NUL).
uint32_t DirectoryScratchSize(uint32_t directoryLength);

// Checks the directory (directoryLength bytes, as read at directoryOffset): every entry text at
// least 12 bytes with a size field of spaces and digits, the closing empty entry exactly at the
// end, every name safe for codePage, no two names that Windows takes for one
// (CompareFoldedNames), and H + 200 + D + S + 8 == archiveEnd. `scratch` is the caller's room of
// DirectoryScratchSize(directoryLength) words, where the names are put in order. Sets packedSize
// and unpackedSize (S) and longestNameLength; failedEntry and twinEntry as format 2's check does
// (for kDuplicateName the two entries, earlier and later, in directory order).
namespace format1 {
ArchiveError CheckDirectory(ArchiveLayout* layout, const uint8_t* directory, uint32_t codePage,
                            uint32_t* scratch);
}  // namespace format1

// appName / commandLine of the header, up to the first NUL (at most 63 / 127 bytes used).
uint32_t HeaderTextLength(const uint8_t* field, uint32_t fieldSize);

// The bytes of one entry, front to back, never one outside them: the front ends copy an entry
// without any arithmetic over the data region.
//
//   EntryReader r = OpenEntry(layout, entry, ReadAtFile, &file);
//   uint32_t got;
//   while (ReadEntry(&r, buffer, sizeof buffer, &got) && got > 0) write(buffer, got);
//   // r.left == 0: the whole entry was read; else a read failed
struct EntryReader {
  ReadAtFn readAt;
  void* context;
  uint64_t offset;  // of the entry's next byte in the file
  uint32_t left;    // bytes of the entry not yet read
};

EntryReader OpenEntry(const ArchiveLayout& layout, const Entry& entry, ReadAtFn readAt,
                      void* context);

// The entry's next min(n, left) bytes into buf, their count in *got (0 at the entry's end).
// False when the callback could not deliver them; then the reader stays where it was.
bool ReadEntry(EntryReader* reader, void* buf, uint32_t n, uint32_t* got);

}  // namespace qrv
