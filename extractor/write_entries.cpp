// The format-1 stub's writing of entries: each entry's bytes, read from the archive stream in
// directory order, into its file in the working directory, through the run's staging folder
// (text_calls.h).
#include "extractor/extractor.h"

#include "container/layout.h"
#include "container/reader.h"
#include "extractor/text_calls.h"

namespace ostrel {

namespace {

// The files this run made, by identity. Every entry's text and its NUL take at least 13 bytes
// of the directory, so an array of the directory's length holds one identity per entry.
struct MadeFiles {
  Identity* files;
  uint32_t count;

  bool Has(const BY_HANDLE_FILE_INFORMATION& info) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (files[i].Names(info)) return true;
    }
    return false;
  }
};
static_assert(sizeof(Identity) <= 13, "one identity per entry text");

// Writes `name` in the working directory with `size` bytes of the archive stream, in pieces of
// 64 KiB through `buffer`, and adds the file to `made`.
Outcome CopyEntryOut(FILE* archive, Staging<Ansi>* staging, const char* name, uint32_t size,
                     char* buffer, MadeFiles* made) {
  // The name converts exactly: the archive's check made sure of it.
  wchar_t wide[Ansi::kRenameUnits];
  DWORD units = static_cast<DWORD>(
      MultiByteToWideChar(CP_ACP, 0, name, -1, wide, Ansi::kRenameUnits) - 1);
  EntryFile<Ansi> out = {staging, name, wide, units};
  out.Create();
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
  result = out.Finish(result, *made);
  if (result == kDone) made->files[made->count++] = out.id;
  return result;
}

}  // namespace

Outcome WriteEntries(FILE* archive, const qrv::ArchiveLayout& layout, const uint8_t* directory) {
  char* buffer = static_cast<char*>(malloc(qrv::kPieceSize));
  MadeFiles made = {static_cast<Identity*>(malloc(layout.directoryLength)), 0};
  char staged[kStagedPathSize];
  Staging<Ansi> staging = {staged, staged, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  Outcome res = !buffer || !made.files ? kNoMemory
                                       : staging.Make(".", reinterpret_cast<uintptr_t>(buffer));
  qrv::EntryCursor cursor = qrv::format1::FirstEntry(layout, directory);
  qrv::Entry entry;
  while (res == kDone && qrv::format1::NextEntry(&cursor, &entry)) {
    res = CopyEntryOut(archive, &staging, entry.path, static_cast<uint32_t>(entry.size), buffer,
                       &made);
  }
  staging.Remove();
  free(made.files);
  free(buffer);
  return res;
}

}  // namespace ostrel
