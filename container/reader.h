// Bounds-checked reading of an archive. No exceptions, no allocation, no OS calls: the file
// is reached through a read-at callback, and the directory buffer is the caller's.
//
//   ArchiveLayout layout;
//   ArchiveError e = LocateArchive(fileSize, ReadAtFile, &file, &layout);   // trailer + header
//   ... read layout.directoryLength bytes at layout.directoryOffset into dir, have room for
//   ... DirectoryScratchSize(layout.directoryLength) words ...
//   e = CheckDirectory(layout, dir, codePage, room);                     // entries, sizes, names
//   EntryCursor c = FirstEntry(layout, dir); Entry v;
//   while (NextEntry(&c, &v)) { ... v.path (NUL-terminated), v.size ... }
//
// OpenArchive (container/archive.h, with kFormat1) does the first three steps in one call.
#pragma once
#include <stdint.h>

#include "container/archive.h"
#include "container/layout.h"

namespace qrv {

// Forwarders to the one model (container/archive.h) until their last users have moved.
using ReadError = ArchiveError;
using DirectoryCursor = EntryCursor;

// The trailer's bytes and the archive's end: the last `shape.size` bytes of the file; in a
// signed PE (a certificate table that reaches the end of the file) only right in front of that
// table, after 0 to 7 zero bytes of padding, and a trailer anywhere else is damage. kTooShort,
// kReadFailed or kNoTag when there is none.
ArchiveError FindTrailer(uint64_t fileSize, ReadAtFn readAt, void* context,
                         const TrailerShape& shape, uint8_t* trailer, uint64_t* archiveEnd,
                         bool* isSigned);

// Finds the trailer, reads the header and checks that header and directory lie inside the
// archive, and that appName and commandLine each end with a NUL inside their fields (bytes
// behind that NUL are ignored). The trailer is the last 8 bytes; in a signed PE (a certificate table that reaches the
// end of the file) it is found only right in front of that table, after 0 to 7 zero bytes of
// padding, and a trailer anywhere else is damage.
ArchiveError LocateArchive(uint64_t fileSize, ReadAtFn readAt, void* context, ArchiveLayout* out);

// The room CheckDirectory needs for its check of the names, in 32-bit words: one for every
// entry a directory of that length can hold (an entry text takes at least 13 bytes with its NUL).
uint32_t DirectoryScratchSize(uint32_t directoryLength);

// Checks the directory (directoryLength bytes, as read at directoryOffset): every entry text at
// least 12 bytes with a size field of spaces and digits, the closing empty entry exactly at the
// end, every name safe for codePage, no two names that Windows takes for one
// (CompareFoldedNames), and H + 200 + D + S + 8 == archiveEnd. `scratch` is the caller's room of
// DirectoryScratchSize(directoryLength) words, where the names are put in order. Sets packedSize
// and unpackedSize (S) and longestNameLength.
ArchiveError CheckDirectory(ArchiveLayout* layout, const uint8_t* directory, uint32_t codePage,
                            uint32_t* scratch);

// appName / commandLine of the header, up to the first NUL (at most 63 / 127 bytes used).
uint32_t HeaderTextLength(const uint8_t* field, uint32_t fieldSize);

// Format 1's own walker: the entries of a directory
// that CheckDirectory accepted, called straight by a program that reads format 1 alone.
EntryCursor FirstEntry1(const ArchiveLayout& layout, const uint8_t* directory);
bool NextEntry1(EntryCursor* cursor, Entry* entry);

// Format 1's entry as the command line's extraction and the format-1 stub still take it: the
// name NUL-terminated, dataOffset absolute in the file. Goes when they take Entry.
struct EntryView {
  const char* name;
  uint32_t nameLength;
  uint32_t size;
  uint64_t dataOffset;
};
bool NextEntry(EntryCursor* cursor, EntryView* entry);

// The bytes of one entry, front to back, never one outside them: the front ends copy an entry
// without any arithmetic over the data region.
//
//   EntryReader r = OpenEntry(entry, ReadAtFile, &file);
//   uint32_t got;
//   while (ReadEntry(&r, buffer, sizeof buffer, &got) && got > 0) write(buffer, got);
//   // r.left == 0: the whole entry was read; else a read failed
struct EntryReader {
  ReadAtFn readAt;
  void* context;
  uint64_t offset;  // of the entry's next byte in the file
  uint32_t left;    // bytes of the entry not yet read
};

EntryReader OpenEntry(const EntryView& entry, ReadAtFn readAt, void* context);

// The entry's next min(n, left) bytes into buf, their count in *got (0 at the entry's end).
// False when the callback could not deliver them; then the reader stays where it was.
bool ReadEntry(EntryReader* reader, void* buf, uint32_t n, uint32_t* got);

}  // namespace qrv
