// What both halves share: a whole file written through a fresh file, the archive reader's
// callback.
#include "pack/platform/file.h"

namespace qrv {

Status WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (Status s = MayReplace(path); !s) return s;
  std::unique_ptr<OutputFile> out;
  if (Status s = CreateFreshFile(path, &out); !s) return s;
  constexpr size_t kPiece = size_t(1) << 30;
  for (size_t done = 0; done < bytes.size();) {
    const size_t n = bytes.size() - done < kPiece ? bytes.size() - done : kPiece;
    if (Status s = out->Write(bytes.data() + done, uint32_t(n)); !s) return s;
    done += n;
  }
  return out->Commit();
}

}  // namespace qrv

#include "pack/platform/archive_file.h"

namespace qrv {

bool ArchiveFile::ReadAtCallback(void* file, uint64_t offset, void* buffer, uint32_t n) {
  ArchiveFile& f = *static_cast<ArchiveFile*>(file);
  const Status s = f.ReadAt(offset, buffer, n);
  if (!s) f.lastFailure_ = s;
  return s.ok();
}

}  // namespace qrv
