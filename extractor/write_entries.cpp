// The format-1 stub's writing of entries: each entry's bytes, read from the archive stream in
// directory order, into its file in the working directory.
#include "extractor/extractor.h"

#include "container/layout.h"
#include "container/reader.h"
#include "extractor/text_calls.h"

namespace ostrel {

namespace {

// Writes `name` in the working directory with `size` bytes of the archive stream, in pieces of
// 64 KiB. A new name is created; an existing one is never opened, truncated or written through
// (a link left there, a file another program reads): a fresh file is written beside it and moved
// over the name. A file this call created and could not finish is removed.
Outcome CopyEntryOut(FILE* archive, const char* name, uint32_t size) {
  char* buffer = static_cast<char*>(malloc(qrv::kPieceSize));
  if (!buffer) return kNoMemory;
  char fresh[kFreshNameSize];
  EntryFile<Ansi> out = {name, fresh};
  out.Create(fresh, reinterpret_cast<uintptr_t>(buffer));
  Outcome result = out.handle == INVALID_HANDLE_VALUE ? kWriteFailed : kDone;
  while (result == kDone && size > 0) {
    uint32_t piece = size < qrv::kPieceSize ? size : qrv::kPieceSize;
    DWORD written;
    if (fread(buffer, piece, 1, archive) != 1) {
      result = kDamaged;
    } else if (!WriteFile(out.handle, buffer, piece, &written, nullptr) || written != piece) {
      result = kWriteFailed;
    }
    size -= piece;
  }
  result = out.Finish(result);
  free(buffer);
  return result;
}

}  // namespace

Outcome WriteEntries(FILE* archive, const qrv::ArchiveLayout& layout, const uint8_t* directory) {
  Outcome res = kDone;
  qrv::DirectoryCursor cursor = qrv::FirstEntry1(layout, directory);
  qrv::EntryView entry;
  while (res == kDone && qrv::NextEntry(&cursor, &entry)) {
    res = CopyEntryOut(archive, entry.name, entry.size);
  }
  return res;
}

}  // namespace ostrel
