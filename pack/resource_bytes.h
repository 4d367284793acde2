// Little-endian fields of the resource writer's formats (the resource tree, the .ico file, the
// version block, the PE32 image), read and written byte by byte, and the one bounds check.
//
//   if (!Fits(offset, size, file.size())) return ...;   // before anything at offset is read
//   Append16(out, Le16(p + offset));
#pragma once
#include <stdint.h>

#include <vector>

namespace qrv {
namespace resource_bytes {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
inline void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void Append32(std::vector<uint8_t>& out, uint32_t v) {
  Append16(out, v);
  Append16(out, v >> 16);
}
inline void PadTo(std::vector<uint8_t>& out, size_t boundary) {
  while (out.size() % boundary) out.push_back(0);
}

// n bytes at `offset` lie inside `size` bytes (cannot wrap).
inline bool Fits(uint64_t offset, uint64_t n, uint64_t size) {
  return n <= size && offset <= size - n;
}

}  // namespace resource_bytes
}  // namespace qrv
