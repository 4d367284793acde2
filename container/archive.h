// The one model of an archive, whatever its layout: what a reader finds (ArchiveLayout), the
// entries it lists (Entry, walked by one EntryCursor), and the one vocabulary of what can be
// wrong with it (ArchiveError). Each layout supplies a LayoutFormat that fills this model:
// format 1 (container/reader.h, kFormat1) and format 2 (container/format2.h, kFormat2).
//
//   ArchiveLayout layout; uint8_t* directory;
//   const LayoutFormat* formats[] = {&kFormat1, &kFormat2};
//   ArchiveError e = OpenArchive(formats, 2, fileSize, readAt, &file, codePage, Allocate,
//                                &dirOwner, &scratchOwner, &layout, &directory);
//   EntryCursor c = FirstEntry(layout, directory); Entry v;
//   while (NextEntry(&c, &v)) { ... v.kind, v.path (v.pathLength bytes), v.size, v.offset ... }
//
// A program links only the formats it names: the stubs pass their own one. No OS calls, no
// allocation of its own, no exceptions.
#pragma once
#include <stdint.h>

#include "container/layout.h"

namespace qrv {

enum class Format : uint8_t { kOne = 1, kTwo = 2 };

// What an entry is; the byte format 2 stores in its kind column.
enum class EntryKind : uint8_t { kFile = 0, kFolder = 1 };

enum class ArchiveError : uint8_t {
  kNone = 0,
  // Both layouts.
  kReadFailed,             // the callback could not deliver the bytes asked for
  kTooShort,               // shorter than a trailer
  kNoTag,                  // no tag where the trailer stands (nor before a signature)
  kHeaderOutside,          // the header does not lie in front of the trailer
  kDirectoryOutside,       // the directory beyond the trailer (format 2: or above 64 MiB)
  kUnsafeName,             // a name Windows would not create as it stands
  kNoMemory,               // no buffer for the directory or the check's scratch
  // Format 1.
  kHeaderTextUnterminated, // appName or commandLine without a NUL inside its field
  kDirectoryUnterminated,  // the closing empty entry is not exactly at directoryLength
  kEntryTooShort,          // an entry text of fewer than 12 bytes
  kBadSizeField,           // a size field that is not spaces then digits, or above 2^31 - 1
  kSizeMismatch,           // H + 200 + D + S + 8 is not the file's (or signed file's) length
  kDuplicateName,          // two entry names that Windows takes for one (a.txt and A.TXT)
  // Format 2.
  kBadVersion,             // a version other than 2
  kBadMethod,              // a method other than 0 and 1, or a stored stream that is not the files
  kBadDictionary,          // a property byte above 28, or one given for stored data
  kUnknownFlags,           // a flag bit this reader does not know
  kBadHeaderText,          // name or command too long, or not strict UTF-8 without NUL
  kLayoutMismatch,         // header, directory and data do not fill the archive exactly
  kMetaCrc,                // header and directory do not match the trailer's CRC
  kBadEntry,               // an entry cut short, of an unknown kind or attribute bit, with a
                           // time above kMaxEntryTime, or the count does not match
  kBadPath,                // a path that is empty, too long or not strict UTF-8
  kDuplicatePath,          // two entries that Windows takes for one path
  kNoParent,               // an entry whose folder is not a folder listed before it
  kBadFolder,              // a folder with a size, a CRC or an attribute
  kTotalMismatch,          // the files' sizes do not add up to the unpacked size
  kDataCrc,                // the data region does not match the header's CRC
  kBadDirectoryMethod,     // a directory method other than 0 and 1, stored with Q != D, LZMA2 of 0
  kBadDirectoryStream,     // the LZMA2 directory is damaged, not D bytes, or does not end at Q
  kBadDataStream,          // the LZMA2 data's chunks do not end with the end marker as P-th byte
  kBadX86Ranges,           // an x86 range table with stored data, of a wrong length, or whose
                           // ranges are empty, out of order, overlapping or beyond the stream
  // The entry stream.
  kEntryCrc,               // an entry's bytes do not match its CRC
  kStreamDamaged,          // the data does not give the files' bytes: ends early, does not
                           // decode, or holds more than they do
  kOutOfOrder,             // a solid stream asked for an entry it has already passed
};

// A short English description ("directory extends past the end of the file"), the same text
// for an error whichever layout found it.
const char* ArchiveErrorText(ArchiveError error);

// Reads exactly n bytes at offset into buf; false when it cannot.
typedef bool (*ReadAtFn)(void* context, uint64_t offset, void* buf, uint32_t n);

// A buffer of `length` bytes (never 0), aligned for 32-bit words as malloc's and new's are;
// null when it cannot be had.
typedef uint8_t* (*AllocateFn)(void* context, uint32_t length);

// Where a trailer is looked for: `size` bytes (at most kMaxTrailerSize) with a 4-byte tag at
// `tagOffset`.
constexpr uint32_t kMaxTrailerSize = 16;
struct TrailerShape {
  const uint8_t* tag;
  uint32_t tagOffset;
  uint32_t size;
};

// The header's bytes as read: format 2's largest (45 fixed, 255 of name, 1023 of command line);
// format 1's is 200 bytes.
constexpr uint32_t kMaxHeaderBytes = 45 + 255 + 1023;

// The one descriptor of an opened archive. Fields a layout does not have stay 0.
struct ArchiveLayout {
  Format format;             // the layout that filled it
  uint64_t fileSize;         // the whole file
  uint64_t archiveEnd;       // end of the trailer: fileSize, or where a signature's table starts
  bool isSigned;             // the trailer was found before an Authenticode certificate table
  uint64_t headerOffset;     // H
  uint32_t headerLength;     // format 1: 200; format 2: 45 + A + C (in header, below)
  const uint8_t* appName;    // inside header; appNameLength bytes (format 2; no NUL)
  uint32_t appNameLength;
  const uint8_t* commandLine;
  uint32_t commandLineLength;
  uint32_t entryCount;       // as stored (format 1's readers do not rely on it)
  uint32_t directoryLength;  // D, unpacked
  uint32_t directoryPackedLength;  // Q, in the file (format 1: D)
  uint8_t directoryMethod;
  uint64_t directoryOffset;
  uint64_t dataOffset;
  uint64_t packedSize;       // the data region in the file (format 1: S, set by its check)
  uint64_t unpackedSize;     // the files' bytes (format 1: S)
  uint8_t method;            // of the data: stored or LZMA2
  uint8_t dictionaryProperty;
  uint32_t flags;
  uint32_t dataCrc;          // format 2: the header's CRC of the data region
  uint32_t metaCrc;          // format 2: the trailer's CRC of header and directory
  uint64_t x86RangesOffset;  // format 2: the x86 range table's start (the data's end)
  uint32_t x86RangeCount;    // its ranges; 0 without the flag
  const uint8_t* x86Ranges;  // the table, once loaded: in the directory's buffer, behind it
  uint32_t failedEntry;      // the check's: the entry an error concerns (the entries' count: none)
  uint32_t twinEntry;        // two names one to Windows: the earlier (failedEntry the later)
  uint32_t longestNameLength;  // format 1: in bytes, 0 without entries; set by its check
  // Last, so that the fields above are near the descriptor's start (short offsets in the stubs).
  uint8_t header[kMaxHeaderBytes];
};

// One entry of the directory, its path inside the directory buffer.
struct Entry {
  EntryKind kind;
  const char* path;     // pathLength bytes (format 1: a bare name, NUL-terminated as well)
  uint32_t pathLength;
  uint64_t size;
  uint32_t crc;         // hasCrc: the CRC-32 of the file's bytes (format 2)
  bool hasCrc;
  uint64_t offset;      // where the file's bytes start in the unpacked data
  // Format 2: the time of last write (100 ns since 1601-01-01 UTC, at most kMaxEntryTime)
  // and the read-only mark, to be set once the entry is written; format 1 keeps neither.
  uint64_t time;
  bool hasTime;
  bool readOnly;
};

// Walks a directory that its layout's check accepted.
struct EntryCursor {
  Format format;
  const uint8_t* directory;
  uint32_t length;
  uint32_t count;      // format 2: the entries
  uint32_t index;      // format 2: the next entry
  uint32_t position;   // where the next entry's text (format 1) or path (format 2) starts
  uint32_t pathsEnd;   // format 2: where the columns behind the paths start
  uint64_t offset;     // the next entry's offset in the unpacked data
};

// The start of a walk, as every layout's own FirstEntry begins it.
inline EntryCursor CursorAt(Format format, const ArchiveLayout& layout, const uint8_t* directory) {
  EntryCursor c = EntryCursor();
  c.format = format;
  c.directory = directory;
  c.length = layout.directoryLength;
  return c;
}

// What each layout supplies to the model, by the same names in its own namespace (format1,
// container/reader.h; format2, container/format2.h), where a program that reads one layout
// alone (its stub) calls them straight.
//
// Locate finds the trailer, reads the header and checks its fields and where it puts the
// directory: kNoTag when the file has no trailer of this layout.
typedef ArchiveError LocateFn(uint64_t fileSize, ReadAtFn readAt, void* context,
                              ArchiveLayout* out);
// Load, after Locate, reads the directory into a buffer from `allocate` (with
// directoryContext) and checks it in full (its scratch from `allocate` with scratchContext,
// where one is needed). *directory is the buffer as soon as there is one, whatever the result.
typedef ArchiveError LoadFn(ArchiveLayout* layout, ReadAtFn readAt, void* readContext,
                            uint32_t codePage, AllocateFn allocate, void* directoryContext,
                            void* scratchContext, uint8_t** directory);
// The walk of a directory that Load accepted: the first entry's cursor, then each entry in
// directory order (false after the last).
typedef EntryCursor FirstEntryFn(const ArchiveLayout& layout, const uint8_t* directory);
typedef bool NextEntryFn(EntryCursor* cursor, Entry* entry);

// Either layout's entries (container/archive.cpp: it links both walkers).
FirstEntryFn FirstEntry;
NextEntryFn NextEntry;

// A layout for OpenArchive.
struct LayoutFormat {
  Format format;
  LocateFn* locate;
  LoadFn* load;
};

extern const LayoutFormat kFormat1;  // container/reader.cpp
extern const LayoutFormat kFormat2;  // container/format2_reader.cpp

// Tries each given layout's trailer in turn (kNoTag when none has one), then loads and checks
// the archive of the first that has. codePage is what format 1's names are checked in. Both
// buffers are the caller's to release, whatever the result (null when none was given).
// A program that reads one layout alone may call that layout's Locate and Load one after the
// other: what OpenArchive does with it.
ArchiveError OpenArchive(const LayoutFormat* const* formats, uint32_t count, uint64_t fileSize,
                         ReadAtFn readAt, void* readContext, uint32_t codePage,
                         AllocateFn allocate, void* directoryContext, void* scratchContext,
                         ArchiveLayout* layout, uint8_t** directory);

}  // namespace qrv
