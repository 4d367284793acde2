/*
 * Moves one listed file into a sink and holds it to its listed size, so that a file that grew or
 * shrank is refused. ReadListed opens the input and first offers the sink a copy inside the
 * kernel; what remains goes through ReadInPieces and the caller's reusable buffer. Both ways feed
 * the same tally, but the CRC takes in just the bytes read in pieces.
 */
#include "pack/read_listed.h"

#include <memory>

#include "container/crc32.h"

namespace qrv {

namespace {

// The pieces from `left` bytes before the end: whole pieces, then a rest of 0 (an empty file:
// one read and one write of zero bytes) to `piece` bytes.
BuildMessage ReadInPieces(InputFile& in, uint64_t left, ListedSink& sink, ReadBuffer& buffer,
                          ProgressTally& tally, bool reports, uint32_t* crc, Status* status) {
  // The extra byte is room for the read past the listed end.
  if (buffer.bytes.size() < size_t(buffer.piece) + 1) buffer.bytes.resize(size_t(buffer.piece) + 1);
  uint8_t* const bytes = buffer.bytes.data();
  for (;;) {
    // Size 8 with piece 4 takes two reads, the second being the last; size 10 takes 4, 4 and 2.
    const bool last = left <= buffer.piece;
    const uint32_t piece = last ? uint32_t(left) : buffer.piece;
    uint32_t got = 0;
    *status = last ? in.ReadToEnd(bytes, piece, &got) : in.Read(bytes, piece, &got);
    // A short read with no system error leaves *status done, so the message alone tells of the
    // change.
    if (!*status || got != piece) return BuildMessage::kFileChanged;
    if (crc) *crc = Crc32Update(*crc, bytes, piece);
    if (!sink.Put(bytes, piece, status)) return BuildMessage::kWriteFailed;
    tally.Add(piece, reports);
    if (last) return BuildMessage::kCompleted;
    left -= piece;
  }
}

}  // namespace

BuildMessage ReadListed(BuildPlatform& platform, const std::string& diskName, uint64_t size,
                        ListedSink& sink, ReadBuffer& buffer, ProgressTally& tally, bool reports,
                        uint32_t* crc, Status* status) {
  std::unique_ptr<InputFile> in;
  *status = platform.OpenInput(diskName, &in);
  if (!*status) return BuildMessage::kCannotReadFile;
  uint64_t across = 0;
  if (sink.CopyInKernel(*in, size, &across) == KernelCopy::kCopied) {
    if (across != size) return BuildMessage::kFileChanged;
    tally.Add(size, reports);
    return BuildMessage::kCompleted;
  }
  if (across > 0) tally.Add(across, reports);
  // The subtraction is unsigned, so `across` must not exceed `size`.
  return ReadInPieces(*in, size - across, sink, buffer, tally, reports, crc, status);
}

}  // namespace qrv
