/*
 * Looks up a "BINARY" resource in the running program's own image and hands out its bytes in
 * place, giving null data and size 0 if any step fails.
 */
#include "pack/platform/resource_win.h"

#include <windows.h>

namespace qrv {

ResourceBytes LoadBinaryResource(unsigned id) {
  ResourceBytes bytes;
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "BINARY");
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return bytes;
  bytes.data = static_cast<const uint8_t*>(data);
  bytes.size = SizeofResource(nullptr, found);
  return bytes;
}

}  // namespace qrv
