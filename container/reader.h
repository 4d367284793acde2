// Bounds-checked reading of an archive. No exceptions, no allocation, no OS calls: the file
// is reached through a read-at callback, and the directory buffer is the caller's.
//
//   ArchiveLayout layout;
//   ReadError e = LocateArchive(fileSize, ReadAtFile, &file, &layout);   // trailer + header
//   ... read layout.directoryLength bytes at layout.directoryOffset into dir, have room for
//   ... DirectoryScratchSize(layout.directoryLength) words ...
//   e = CheckDirectory(layout, dir, codePage, room);                     // entries, sizes, names
//   DirectoryCursor c = FirstEntry(layout, dir); EntryView v;
//   while (NextEntry(&c, &v)) { ... v.name (NUL-terminated), v.size ... }
//
// OpenArchive (container/open.h) does the first three steps in one call.
#pragma once
#include <stdint.h>

#include "container/layout.h"

namespace qrv {

enum class ReadError : uint8_t {
  kNone = 0,
  kReadFailed,             // the callback could not deliver the bytes asked for
  kTooShort,               // shorter than a trailer
  kNoTag,                  // no "QRVA" at 8 bytes before the end (nor before a signature)
  kHeaderOutside,          // headerOffset + 200 beyond the trailer
  kHeaderTextUnterminated, // appName or commandLine without a NUL inside its field
  kDirectoryOutside,       // directoryLength beyond the trailer
  kDirectoryUnterminated,  // the closing empty entry is not exactly at directoryLength
  kEntryTooShort,          // an entry text of fewer than 12 bytes
  kBadSizeField,           // a size field that is not spaces then digits, or above 2^31 - 1
  kSizeMismatch,           // H + 200 + D + S + 8 is not the file's (or signed file's) length
  kUnsafeName,             // an entry name that is not a safe bare file name
  kDuplicateName,          // two entry names that Windows takes for one (a.txt and A.TXT)
  kNoMemory,               // OpenArchive: no buffer for the directory could be had
};

// A short English description ("directory extends past the end of the file").
const char* ReadErrorText(ReadError error);

// Reads exactly n bytes at offset into buf; false when it cannot.
typedef bool (*ReadAtFn)(void* context, uint64_t offset, void* buf, uint32_t n);

struct ArchiveLayout {
  uint64_t fileSize;         // the whole file
  uint64_t archiveEnd;       // end of the trailer: fileSize, or where a signature's table starts
  bool isSigned;             // the trailer was found before an Authenticode certificate table
  uint32_t headerOffset;     // H
  uint8_t header[kHeaderSize];
  uint32_t directoryLength;  // D
  uint32_t entryCount;       // as stored; readers do not rely on it
  uint64_t directoryOffset;  // H + 200
  uint64_t dataOffset;       // H + 200 + D
  uint64_t dataSize;         // S, filled by CheckDirectory
  uint32_t longestNameLength;  // in bytes, 0 without entries; filled by CheckDirectory
};

// Where a trailer is looked for: `size` bytes (at most kMaxTrailerSize) with a 4-byte tag at
// `tagOffset`. Format 1's is "QRVA" at 0 of 8; format 2 has its own (container/format2.h).
constexpr uint32_t kMaxTrailerSize = 16;
struct TrailerShape {
  const uint8_t* tag;
  uint32_t tagOffset;
  uint32_t size;
};

// The trailer's bytes and the archive's end: the last `shape.size` bytes of the file; in a
// signed PE (a certificate table that reaches the end of the file) only right in front of that
// table, after 0 to 7 zero bytes of padding, and a trailer anywhere else is damage. kTooShort,
// kReadFailed or kNoTag when there is none.
ReadError FindTrailer(uint64_t fileSize, ReadAtFn readAt, void* context, const TrailerShape& shape,
                      uint8_t* trailer, uint64_t* archiveEnd, bool* isSigned);

// Finds the trailer, reads the header and checks that header and directory lie inside the
// archive, and that appName and commandLine each end with a NUL inside their fields (bytes
// behind that NUL are ignored). The trailer is the last 8 bytes; in a signed PE (a certificate table that reaches the
// end of the file) it is found only right in front of that table, after 0 to 7 zero bytes of
// padding, and a trailer anywhere else is damage.
ReadError LocateArchive(uint64_t fileSize, ReadAtFn readAt, void* context, ArchiveLayout* out);

// The room CheckDirectory needs for its check of the names, in 32-bit words: one for every
// entry a directory of that length can hold (an entry text takes at least 13 bytes with its NUL).
uint32_t DirectoryScratchSize(uint32_t directoryLength);

// Checks the directory (directoryLength bytes, as read at directoryOffset): every entry text at
// least 12 bytes with a size field of spaces and digits, the closing empty entry exactly at the
// end, every name safe for codePage, no two names that Windows takes for one
// (CompareFoldedNames), and H + 200 + D + S + 8 == archiveEnd. `scratch` is the caller's room of
// DirectoryScratchSize(directoryLength) words, where the names are put in order. Sets dataSize
// and longestNameLength.
ReadError CheckDirectory(ArchiveLayout* layout, const uint8_t* directory, uint32_t codePage,
                         uint32_t* scratch);

// appName / commandLine of the header, up to the first NUL (at most 63 / 127 bytes used).
uint32_t HeaderTextLength(const uint8_t* field, uint32_t fieldSize);

struct EntryView {
  const char* name;     // NUL-terminated inside the directory buffer
  uint32_t nameLength;
  uint32_t size;
  uint64_t dataOffset;  // absolute file offset of the entry's data
};

struct DirectoryCursor {
  const uint8_t* directory;
  uint32_t length;
  uint32_t position;
  uint64_t dataOffset;
};

// Walks a directory that CheckDirectory accepted.
DirectoryCursor FirstEntry(const ArchiveLayout& layout, const uint8_t* directory);
bool NextEntry(DirectoryCursor* cursor, EntryView* entry);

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
