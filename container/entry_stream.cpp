// The entry stream's own steps and stored data; LZMA2 data is entry_stream_lzma2.cpp's.
// No C or C++ library calls.
#include "container/entry_stream.h"

namespace qrv {

void OpenStream(EntryStream* s, const ArchiveLayout& layout, ReadAtFn readAt, void* context,
                uint8_t* buffer, uint32_t bufferSize) {
  *s = EntryStream();
  s->readAt = readAt;
  s->context = context;
  s->buffer = buffer;
  s->bufferSize = bufferSize;
  s->dataOffset = layout.dataOffset;
  s->packedSize = layout.packedSize;
  s->unpackedSize = layout.unpackedSize;
  s->x86Table = layout.x86Ranges;
  s->x86RangeCount = layout.x86RangeCount;
  s->failure = ArchiveError::kNone;
}

ArchiveError BeginEntry(EntryStream* s, const Entry& entry) {
  if (s->failure != ArchiveError::kNone) return s->failure;
  if (entry.hasCrc && !s->crcUpdate) return ArchiveError::kEntryCrc;
  const uint64_t size = entry.kind == EntryKind::kFile ? entry.size : 0;
  // Stored, the entry's bytes stand in the data region as they are.
  const uint64_t end = s->decoder || s->unpackedSize < s->packedSize ? s->unpackedSize : s->packedSize;
  if (entry.offset > end || size > end - entry.offset) {
    return ArchiveError::kStreamDamaged;
  }
  if (s->decoder) {
    // Solid: the stream stands at `position`; the bytes up to the entry are passed over.
    if (entry.offset < s->position) return s->failure = ArchiveError::kOutOfOrder;
    while (s->position < entry.offset) {
      if (s->pieceLeft == 0) {
        const ArchiveError e = s->decode(s);
        if (e != ArchiveError::kNone) return s->failure = e;
      }
      const uint64_t gap = entry.offset - s->position;
      const uint32_t skip = gap < s->pieceLeft ? uint32_t(gap) : s->pieceLeft;
      s->piece += skip, s->pieceLeft -= skip, s->position += skip;
    }
  } else {
    s->position = entry.offset;
  }
  s->left = size;
  s->crc = 0;
  s->expectedCrc = entry.crc;
  s->checksCrc = entry.hasCrc && entry.kind == EntryKind::kFile;
  s->inEntry = true;
  return ArchiveError::kNone;
}

ArchiveError NextPiece(EntryStream* s, const uint8_t** data, uint32_t* n) {
  *n = 0;
  *data = s->buffer;
  if (s->failure != ArchiveError::kNone) return s->failure;
  if (!s->inEntry) return ArchiveError::kNone;
  if (s->left == 0) {
    s->inEntry = false;
    if (s->checksCrc && s->crc != s->expectedCrc) return ArchiveError::kEntryCrc;
    // The entry that ends the files ends the solid stream too: it is whole only if nothing
    // follows it there.
    return s->decoder && s->position == s->unpackedSize ? s->end(s) : ArchiveError::kNone;
  }
  uint32_t got;
  if (s->decoder) {
    if (s->pieceLeft == 0) {
      const ArchiveError e = s->decode(s);
      if (e != ArchiveError::kNone) return s->failure = e;
    }
    got = s->left < s->pieceLeft ? uint32_t(s->left) : s->pieceLeft;
    *data = s->piece;
    s->piece += got, s->pieceLeft -= got;
  } else {
    got = s->left < s->bufferSize ? uint32_t(s->left) : s->bufferSize;
    if (!s->readAt(s->context, s->dataOffset + s->position, s->buffer, got)) {
      return ArchiveError::kReadFailed;
    }
  }
  if (s->checksCrc) s->crc = s->crcUpdate(s->crc, *data, got);
  s->position += got;
  s->left -= got;
  *n = got;
  return ArchiveError::kNone;
}

ArchiveError EndStream(EntryStream* s) {
  if (s->failure != ArchiveError::kNone) return s->failure;
  if (s->inEntry) return s->failure = ArchiveError::kOutOfOrder;
  return s->decoder ? s->end(s) : ArchiveError::kNone;
}

}  // namespace qrv
