// Format 2: the compressed archive. The same frame as format 1,
//
//   [extractor image: H][header: 45 + A + C][directory: Q][data: P][trailer: 16]
//
// with UTF-8 relative paths (folders listed as entries of their own), 64-bit sizes and
// offsets, a CRC-32 per file, one solid data stream (LZMA2 chunks, or the files' bytes stored),
// a CRC-32 of the data in the header and a CRC-32 of header and directory (as they stand in the
// file) in the trailer. The directory is stored or one raw LZMA2 stream; unpacked it is the
// entries' fields in columns: every kind, every path length, every size, the paths back to
// back, then every time of last write, every attribute byte, every CRC (like fields side by side compress better than rows of mixed ones). The
// trailer's tag stands where a format-1 reader looks for its own, 8 bytes before the end, so
// that a format-1 reader finds no archive. docs/FORMAT.md has the byte tables.
//
// Reading, with no allocation of its own (the format-2 extractor links it):
//
//   ArchiveLayout layout; uint8_t* dir;
//   const LayoutFormat* formats[] = {&kFormat2};
//   ArchiveError e = OpenArchive(formats, 1, fileSize, readAt, &file, 0, Allocate, &dirOwner,
//                                &scratchOwner, &layout, &dir);          // the one full check
//   e = CheckDataCrc(layout, readAt, &file, buffer, bufferSize);         // before writing
//   EntryCursor c = FirstEntry(layout, dir); Entry v;      // format2::FirstEntry in its stub
//   while (NextEntry(&c, &v)) { ... v.kind, v.path (v.pathLength bytes), v.size, v.crc,
//                                 v.time, v.readOnly ... }
#pragma once
#include <stdint.h>

#include "container/archive.h"
#include "container/layout.h"
#include "container/lzma2_decoder.h"
#include "container/open.h"
#include "container/reader.h"
#include "container/x86_filter.h"

namespace qrv {

// Header: fixed fields, then the application name and the command line, UTF-8, no NUL.
constexpr uint32_t kVersion2Offset = 0;
constexpr uint32_t kVersion2Size = 2;
constexpr uint32_t kMethodOffset = 2;
constexpr uint32_t kDictionaryPropertyOffset = 3;
constexpr uint32_t kFlagsOffset = 4;
constexpr uint32_t kUnpackedSizeOffset = 8;
constexpr uint32_t kPackedSizeOffset = 16;
constexpr uint32_t kDataCrcOffset = 24;
constexpr uint32_t kEntryCount2Offset = 28;
constexpr uint32_t kDirectoryLength2Offset = 32;
constexpr uint32_t kDirectoryPackedLengthOffset = 36;
constexpr uint32_t kDirectoryMethodOffset = 40;
constexpr uint32_t kAppNameLength2Offset = 41;
constexpr uint32_t kCommandLineLength2Offset = 43;
constexpr uint32_t kFixedHeader2Size = 45;
static_assert(kVersion2Offset + kVersion2Size == kMethodOffset, "version, then method");
static_assert(kMethodOffset + 1 == kDictionaryPropertyOffset, "method, then the property byte");
static_assert(kDictionaryPropertyOffset + 1 == kFlagsOffset, "property byte, then flags");
static_assert(kFlagsOffset + 4 == kUnpackedSizeOffset, "flags, then unpacked size");
static_assert(kUnpackedSizeOffset + 8 == kPackedSizeOffset, "unpacked, then packed size");
static_assert(kPackedSizeOffset + 8 == kDataCrcOffset, "packed size, then data CRC");
static_assert(kDataCrcOffset + 4 == kEntryCount2Offset, "data CRC, then entry count");
static_assert(kEntryCount2Offset + 4 == kDirectoryLength2Offset, "entry count, then length");
static_assert(kDirectoryLength2Offset + 4 == kDirectoryPackedLengthOffset, "unpacked, then packed length");
static_assert(kDirectoryPackedLengthOffset + 4 == kDirectoryMethodOffset, "length, then its method");
static_assert(kDirectoryMethodOffset + 1 == kAppNameLength2Offset, "method, then name length");
static_assert(kAppNameLength2Offset + 2 == kCommandLineLength2Offset, "the two text lengths");
static_assert(kCommandLineLength2Offset + 2 == kFixedHeader2Size, "then the texts");

constexpr uint16_t kFormat2Version = 2;
constexpr uint8_t kMethodStored = 0;
constexpr uint8_t kMethodLzma2 = 1;
// Bit 0: wait for the command, return its exit code, remove what was unpacked. Bits 0 and 1
// are defined; a reader refuses an archive with any other bit set.
constexpr uint32_t kFlagWaitAndClean = 1u << 0;
// Bit 1: ranges of the unpacked stream went through the x86 branch filter; their table stands
// between the data and the trailer (LZMA2 only).
constexpr uint32_t kFlagX86Ranges = 1u << 1;
constexpr uint32_t kKnownFlags = kFlagWaitAndClean | kFlagX86Ranges;
// The table: 1 to 1024 ranges of kX86RangeSize bytes (start, length; 64 bits each).
constexpr uint32_t kMaxX86Ranges = 1024;

// Limits, in bytes of UTF-8.
constexpr uint32_t kMaxAppName2Length = 255;     // the banner's text
constexpr uint32_t kMaxCommandLine2Length = 1023;
constexpr uint32_t kMaxPathLength = 1023;        // a whole relative path
constexpr uint32_t kMaxComponentUnits = 255;     // UTF-16 units of one path component
constexpr uint32_t kMaxHeader2Size = kFixedHeader2Size + kMaxAppName2Length + kMaxCommandLine2Length;
constexpr uint32_t kMaxDirectory2Length = 64u << 20;
// The largest dictionary an archive may ask for: property 28, 64 MiB.
constexpr uint8_t kMaxDictionaryProperty = 28;

// The unpacked directory of n entries, in columns: each field of every entry, then the next
// field. The kinds, path lengths and sizes start at their offset times n, the paths follow the
// sizes back to back, and behind them stand the times of last write, the attributes and the
// CRCs, the last 13n bytes (measured from the end): the build knows everything but the CRCs
// before it reads the files, so it compresses that much and stores the CRCs behind it.
constexpr uint32_t kKindOffset = 0;          // 1 byte per entry
constexpr uint32_t kPathLengthOffset = 1;    // LE16
constexpr uint32_t kEntrySizeOffset = 3;     // LE64
constexpr uint32_t kEntryPathsOffset = 11;   // the paths, from 11n on
constexpr uint32_t kEntryTimeSize = 8;       // LE64, behind the paths
constexpr uint32_t kEntryAttributesSize = 1;  // then one byte of attributes each
constexpr uint32_t kEntryCrcSize = 4;        // LE32, the last column
// The columns behind the paths, per entry: times, attributes, CRCs.
constexpr uint32_t kEntryTailSize = kEntryTimeSize + kEntryAttributesSize + kEntryCrcSize;
constexpr uint32_t kEntryFixedSize = 24;     // the columns' bytes per entry, paths left out
static_assert(kKindOffset + 1 == kPathLengthOffset, "kinds, then path lengths");
static_assert(kPathLengthOffset + 2 == kEntrySizeOffset, "path lengths, then sizes");
static_assert(kEntrySizeOffset + 8 == kEntryPathsOffset, "sizes, then the paths");
static_assert(kEntryPathsOffset + kEntryTailSize == kEntryFixedSize, "the tail after the paths");
// An entry's time of last write: 100 ns units since 1601-01-01 00:00 UTC, as Windows keeps it
// (FILETIME), at most kMaxEntryTime (the largest a FILETIME converts to a date: the year
// 30828); the build clamps a time outside 0 to kMaxEntryTime into it.
constexpr uint64_t kMaxEntryTime = 0x7FFFFFFFFFFFFFFFull;
// The attribute bits: bit 0 the read-only mark (files only; a folder's byte is 0). No other
// bit is defined; a reader refuses an entry with any other bit set.
constexpr uint8_t kAttributeReadOnly = 1u << 0;
constexpr uint8_t kKnownAttributes = kAttributeReadOnly;
constexpr uint8_t kDirectoryStored = 0;
constexpr uint8_t kDirectoryLzma2 = 1;

// Trailer: the last 16 bytes.
constexpr uint32_t kHeaderOffset2Offset = 0;
constexpr uint32_t kTag2Offset = 8;
constexpr uint32_t kMetaCrcOffset = 12;
constexpr uint32_t kTrailer2Size = 16;
static_assert(kHeaderOffset2Offset + 8 == kTag2Offset, "headerOffset, then the tag");
static_assert(kTag2Offset + kTagSize == kMetaCrcOffset, "tag, then the CRC");
static_assert(kMetaCrcOffset + 4 == kTrailer2Size, "the CRC is the trailer's last field");
static_assert(kTrailer2Size - kTag2Offset == kTrailerSize, "the tag where format 1 has its own");
constexpr uint8_t kTag2[kTagSize] = {'Q', 'R', 'V', '2'};

static_assert(kMaxHeader2Size == kMaxHeaderBytes, "the model holds format 2's largest header");

// Format 2's side of the model (kFormat2, container/archive.h). Locate: the trailer by the
// format-1 rule for signed files (right in front of a certificate table that reaches the end,
// 0..7 zero bytes between), the header's fields (the directory's method and its two lengths
// among them), and header, directory, data and x86 range table filling the archive exactly.
// Load: one buffer of Directory2BufferSize bytes; the CRC of header, directory as stored and
// range table (read into the buffer behind the D bytes, then checked); an LZMA2 directory
// decoded into the buffer's front (a stream that ends with its end marker as the Q-th byte and
// gives exactly D bytes); CheckDirectory, its scratch a second buffer. *directory is the D bytes.
namespace format2 {
LocateFn Locate;
LoadFn Load;
FirstEntryFn FirstEntry;
NextEntryFn NextEntry;
}  // namespace format2

// With kFlagX86Ranges: the table in the `rest` bytes behind the directory, after the
// packedSize bytes of data (LZMA2 data, D >= 1; 1 to 1024 ranges): its offset and count. The
// load reads it with the directory and checks it once its CRC has matched (CheckX86Ranges2).
ArchiveError LocateX86Ranges2(uint64_t rest, ArchiveLayout* out);

// The loaded table's ranges: each at least one byte, in order, apart and inside the unpacked
// stream.
ArchiveError CheckX86Ranges2(const ArchiveLayout& layout);

// The check of an unpacked directory (directoryLength bytes in columns): the columns adding up
// to D exactly, every entry of a known kind, every path strict UTF-8 whose components pass the
// name check on their UTF-16 form, no two paths equal as Windows compares them, every entry's
// folder a folder listed before it with exactly the bytes the path names it by, folders
// without size or CRC, the files' sizes adding up to the unpacked size (entryCount,
// directoryLength and unpackedSize of `layout` are read; the build runs it on its own
// directory before it writes anything). `allocate` gives the scratch for the comparison (8
// bytes per entry; not asked for without entries); the caller releases it.
namespace format2 {
ArchiveError CheckDirectory(ArchiveLayout* layout, const uint8_t* directory, AllocateFn allocate,
                            void* allocateContext);
}  // namespace format2

// The CRC-32 of the data region against the header's, read through `buffer` (any size > 0);
// with LZMA2, then the stream's chunks walked by their headers (one read of each): its end
// marker must be the region's P-th byte (kBadDataStream), so that nothing is written of a
// stream with bytes behind its end.
ArchiveError CheckDataCrc(const ArchiveLayout& layout, ReadAtFn readAt, void* context,
                          uint8_t* buffer, uint32_t bufferSize);

// The bytes format 2's load asks for the directory: D, and where more follows, D rounded up
// to 8, the x86 range table (F bytes) and, with LZMA2, the decoder's state behind them (the D
// bytes are its window).
uint32_t Directory2BufferSize(const ArchiveLayout& layout);

// Whether a path component (UTF-16 units) is a name Windows creates as it stands: 1 to 255
// units, not "." or "..", none of < > : " / \ | ? * or a control character, no final dot or
// blank, no device name (CON PRN AUX NUL COM1-9 LPT1-9, COM and LPT with ¹ ² ³, CONIN$,
// CONOUT$; with or without an extension).
bool IsSafeComponent(const uint16_t* units, uint32_t n);

// Whether the path of a folder to unpack into (UTF-16 units, as the user gave it) names only
// folders that Windows makes as they stand, by the rule of entries' components: after a
// "\\?\" prefix and a drive ("C:"), each component between '\' or '/' a safe component, or
// "." or "..", which move along the path; empty ones (a share's leading "\\", a final
// separator) pass. So "C:\x\nul.txt", "NUL", "C:\x\COM1\sub" and "C:\x\b:stream" are
// refused, which the system would take for a device, a folder no common tool removes, or a
// file's stream.
bool IsSafeFolderPath(const uint16_t* path, uint32_t n);

}  // namespace qrv
