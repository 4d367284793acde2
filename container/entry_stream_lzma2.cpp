// The entry stream over one solid LZMA2 stream: the decoder's input is the data region, read
// front to back; its output is cut into the entries by entry_stream.cpp. No C or C++ library
// calls.
#include "container/entry_stream.h"
#include "container/format2.h"
#include "container/lzma2_decoder.h"

namespace qrv {
namespace {

// The decoder's input: the data region's next bytes, none past its end.
bool PullPacked(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  EntryStream* s = static_cast<EntryStream*>(context);
  const uint64_t left = s->packedSize - s->pulled;
  const uint32_t n = left < capacity ? uint32_t(left) : capacity;
  if (n != 0 && !s->readAt(s->context, s->dataOffset + s->pulled, buf, n)) return false;
  s->pulled += n;
  *got = n;
  return true;
}

// Decoded bytes beyond the files' are damage, as is a stream that ends before them.
ArchiveError DecodePiece(EntryStream* s) {
  const LzmaStatus status = Lzma2DecodeSome(s->decoder, &s->piece, &s->pieceLeft);
  if (status == LzmaStatus::kReadFailed) return ArchiveError::kReadFailed;
  if (status != LzmaStatus::kOk) return ArchiveError::kStreamDamaged;
  return ArchiveError::kNone;
}

// With x86 ranges: the decoded piece undone into the buffer, as much of it at a time as fits
// beside the bytes the filter may hold back; a part whose bytes are all held gives way to the
// next.
ArchiveError DecodeUndone(EntryStream* s) {
  do {
    if (s->pending == 0) {
      const LzmaStatus status = Lzma2DecodeSome(s->decoder, &s->decoded, &s->pending);
      if (status == LzmaStatus::kReadFailed) return ArchiveError::kReadFailed;
      if (status != LzmaStatus::kOk) return ArchiveError::kStreamDamaged;
    }
    const uint32_t room = s->bufferSize - kX86Held;
    const uint32_t n = s->pending < room ? s->pending : room;
    s->pieceLeft = X86RangesPiece(&s->x86, s->decoded, n, s->buffer);
    s->piece = s->buffer;
    s->decoded += n;
    s->pending -= n;
  } while (s->pieceLeft == 0);
  return ArchiveError::kNone;
}

// Nothing decoded is left over and nothing more decodes: the end marker follows the files'
// last byte and is the data region's last byte (the decoder may hold bytes it pulled after it).
ArchiveError EndOfLzma2(EntryStream* s) {
  if (s->pieceLeft != 0 || s->pending != 0 || s->position != s->unpackedSize) {
    return s->failure = ArchiveError::kStreamDamaged;
  }
  if (s->ended) return ArchiveError::kNone;
  const uint8_t* piece;
  uint32_t n;
  const LzmaStatus status = Lzma2DecodeSome(s->decoder, &piece, &n);
  if (status == LzmaStatus::kReadFailed) return s->failure = ArchiveError::kReadFailed;
  const Lzma2Decoder& d = *s->decoder;
  if (status != LzmaStatus::kStreamEnd || s->pulled - (d.inEnd - d.inPos) != s->packedSize) {
    return s->failure = ArchiveError::kStreamDamaged;
  }
  s->ended = true;
  return ArchiveError::kNone;
}

}  // namespace

uint64_t StreamWindowSize(const ArchiveLayout& layout) {
  if (layout.method != kMethodLzma2) return 0;
  const uint64_t dictionary = Lzma2DictionarySize(layout.dictionaryProperty);
  return dictionary < layout.unpackedSize ? dictionary : layout.unpackedSize;
}

void AttachLzma2(EntryStream* s, Lzma2Decoder* decoder, uint8_t* window, uint32_t windowSize) {
  s->decoder = decoder;
  s->decode = s->x86RangeCount ? DecodeUndone : DecodePiece;
  X86RangesInit(&s->x86, s->x86Table, s->x86RangeCount, false);
  s->end = EndOfLzma2;  // OpenStream left the stream at its start
  Lzma2Init(decoder, window, windowSize, PullPacked, s);
}

}  // namespace qrv
