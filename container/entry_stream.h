// The entry stream: an archive's data handed out entry by entry, each entry's size and (where
// the layout has one) CRC-32 checked at its end, as the command line's verify and extract read
// it. The stubs keep loops of their own (extractor/write_entries.cpp, ostrelz_main.cpp): read
// through this stream, the format-2 stub was measured a 512-byte page larger, past its size.
// No allocation of its own, no OS calls: every buffer is the caller's.
//
//   EntryStream s;
//   OpenStream(&s, layout, readAt, &file, buffer, sizeof buffer);  // stored: reads into buffer
//   AttachCrc32(&s);                                   // where entries carry a CRC (format 2)
//   AttachLzma2(&s, &decoder, window, StreamWindowSize(layout));  // LZMA2 data (solid)
//   for each entry e (directory order when solid, any order when stored):
//     ArchiveError err = BeginEntry(&s, e);
//     const uint8_t* piece; uint32_t n;
//     while ((err = NextPiece(&s, &piece, &n)) == ArchiveError::kNone && n > 0) use(piece, n);
//     // kNone with n == 0: the whole entry, its CRC matched
//   err = EndStream(&s);   // solid: no byte behind the files, the end marker where they end
//
// Stored data is read where each entry stands, so one stream per writer can run side by side.
// LZMA2 data is one solid stream: entries come in the order of their offsets; one that starts
// further on skips the bytes between, one that starts behind the stream is kOutOfOrder. Where
// the layout has x86 filter ranges, each decoded piece is undone on a copy in `buffer` as it is
// handed out (the window keeps the filtered bytes that later matches copy).
#pragma once
#include <stdint.h>

#include "container/archive.h"
#include "container/crc32.h"
#include "container/x86_filter.h"

namespace qrv {

struct Lzma2Decoder;

struct EntryStream {
  ReadAtFn readAt;
  void* context;
  uint8_t* buffer;          // stored: the caller's, each piece read into it
  uint32_t bufferSize;
  uint64_t dataOffset;      // the data region in the file
  uint64_t packedSize;      // its length
  uint64_t unpackedSize;    // the files' bytes
  uint32_t (*crcUpdate)(uint32_t crc, const void* data, size_t n);  // null: CRCs not checked
  // Solid: the decoder (null for stored data) and its two steps, set by AttachLzma2 so that a
  // program that reads stored data only does not link it; the packed bytes it was given, the
  // decoded bytes not yet handed out.
  Lzma2Decoder* decoder;
  ArchiveError (*decode)(EntryStream* stream);  // the next piece into piece/pieceLeft
  ArchiveError (*end)(EntryStream* stream);     // EndStream's check
  uint64_t pulled;
  const uint8_t* piece;
  uint32_t pieceLeft;
  // Solid with x86 ranges: the layout's table, the filter's inverse over it, and the decoded
  // piece's bytes still to be undone (`pending` of them from `decoded` on).
  const uint8_t* x86Table;
  uint32_t x86RangeCount;
  X86Ranges x86;
  const uint8_t* decoded;
  uint32_t pending;
  // The entry: where its next byte is in the unpacked data, the bytes still to come, the CRC
  // so far and the one it must have.
  uint64_t position;
  uint64_t left;
  uint32_t crc;
  uint32_t expectedCrc;
  bool checksCrc;
  bool inEntry;
  bool ended;               // solid: the end marker was found where the files end
  ArchiveError failure;     // solid: the first fault, kept (the stream cannot resume)
};

// Stored data unless AttachLzma2 follows; buffer (bufferSize > 0) is where stored pieces land,
// and, with x86 ranges, the undone copies of decoded ones (bufferSize > kX86Held).
void OpenStream(EntryStream* stream, const ArchiveLayout& layout, ReadAtFn readAt, void* context,
                uint8_t* buffer, uint32_t bufferSize);

// Entries with a CRC are checked against it; without this call such an entry is kEntryCrc.
inline void AttachCrc32(EntryStream* stream) { stream->crcUpdate = Crc32Update; }

// container/entry_stream_lzma2.cpp, linked only by whoever reads LZMA2 data.
// The window an LZMA2 stream decodes through: its dictionary, or the whole output when that is
// smaller; 0 for stored data.
uint64_t StreamWindowSize(const ArchiveLayout& layout);
// The data is one LZMA2 stream, decoded through `window` (StreamWindowSize bytes, at least 1).
void AttachLzma2(EntryStream* stream, Lzma2Decoder* decoder, uint8_t* window, uint32_t windowSize);

// Starts an entry (a folder or a file of size 0 ends at once). kStreamDamaged when it lies
// outside the files' bytes; solid, kOutOfOrder for one behind the stream, and a kept fault.
ArchiveError BeginEntry(EntryStream* stream, const Entry& entry);

// The entry's next piece (*data valid until the next call). *n == 0: the entry's end, its size
// reached and its CRC matched, else kEntryCrc (the stream goes on with the next entry); of the
// entry that ends a solid stream's files, EndStream's check too, so that no file of a stream
// with bytes behind the files is taken as whole. kStreamDamaged when the data ends first or does
// not decode, kReadFailed when the callback failed.
ArchiveError NextPiece(EntryStream* stream, const uint8_t** data, uint32_t* n);

// After the last entry. Solid: kStreamDamaged unless the stream decodes to exactly the files'
// bytes and its end marker is the data region's last byte. Stored: kNone.
ArchiveError EndStream(EntryStream* stream);

}  // namespace qrv
