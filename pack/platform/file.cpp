// What both halves share: the fresh name, and a whole file written through a fresh file.
#include "pack/platform/file.h"

#include <stdio.h>

#include "pack/platform/fresh_name.h"

namespace qrv {

std::string FreshName(uint32_t value) {
  char name[sizeof kFreshNameShape];
  snprintf(name, sizeof name, "~qrv%08X.tmp", unsigned(value));
  return name;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (!MayReplace(path)) return false;
  std::unique_ptr<OutputFile> out = CreateFreshFile(path);
  if (!out) return false;
  constexpr size_t kPiece = size_t(1) << 30;
  for (size_t done = 0; done < bytes.size();) {
    const size_t n = bytes.size() - done < kPiece ? bytes.size() - done : kPiece;
    if (!out->Write(bytes.data() + done, uint32_t(n))) return false;
    done += n;
  }
  return out->Commit();
}

}  // namespace qrv
