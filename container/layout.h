// The byte layout of a self-extracting archive:
//
//   [extractor image: H bytes][header: 200][directory: D][data: S][trailer: 8]
//
// H + 200 + D + S + 8 is the file's length. All integers are unsigned 32-bit little-endian (format 2 adds 16- and 64-bit ones),
// moved byte by byte (never through a struct overlay). This header has no OS dependency and
// no allocation: the extractor links it.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qrv {

// ArchiveHeader: 200 bytes at H, all zero before it is filled.
constexpr uint32_t kAppNameOffset = 0;
constexpr uint32_t kAppNameSize = 64;           // at most 63 bytes of text and a NUL
constexpr uint32_t kCommandLineOffset = 64;
constexpr uint32_t kCommandLineSize = 128;      // at most 127 bytes of text and a NUL
constexpr uint32_t kEntryCountOffset = 192;
constexpr uint32_t kDirectoryLengthOffset = 196;
constexpr uint32_t kHeaderSize = 200;
static_assert(kAppNameOffset + kAppNameSize == kCommandLineOffset, "appName ends where commandLine starts");
static_assert(kCommandLineOffset + kCommandLineSize == kEntryCountOffset, "commandLine ends at entryCount");
static_assert(kEntryCountOffset + 4 == kDirectoryLengthOffset, "entryCount ends at directoryLength");
static_assert(kDirectoryLengthOffset + 4 == kHeaderSize, "directoryLength is the header's last field");

constexpr uint32_t kMaxAppNameLength = kAppNameSize - 1;        // 63
constexpr uint32_t kMaxCommandLineLength = kCommandLineSize - 1; // 127

// ArchiveTrailer: the last 8 bytes of the file.
constexpr uint32_t kTagOffset = 0;
constexpr uint32_t kTagSize = 4;
constexpr uint32_t kHeaderOffsetOffset = 4;
constexpr uint32_t kTrailerSize = 8;
static_assert(kTagOffset + kTagSize == kHeaderOffsetOffset, "tag ends at headerOffset");
static_assert(kHeaderOffsetOffset + 4 == kTrailerSize, "headerOffset is the trailer's last field");
constexpr uint8_t kTag[kTagSize] = {'Q', 'R', 'V', 'A'};

// DirectoryEntry text: "%10d %s" of size and bare name, then a NUL byte.
constexpr uint32_t kSizeFieldLength = 10;
constexpr uint32_t kNameIndex = kSizeFieldLength + 1;    // after the one space
constexpr uint32_t kMinEntryTextLength = kNameIndex + 1;  // a one-byte name
constexpr uint32_t kMaxEntrySize = 0x7FFFFFFFu;           // "%10d" of a signed 32-bit value
constexpr uint64_t kMaxArchiveSize = 0x7FFFFFFFull;       // positions are signed 32-bit

// Piece size of the build's copies into the archive and of the stub's out of it (the command
// line's extraction reads in pieces of its own, kExtractPiece).
constexpr uint32_t kPieceSize = 65536;

inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | uint64_t(ReadLe32(p + 4)) << 32; }

inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void WriteLe32(uint8_t* p, uint32_t v) {
  WriteLe16(p, uint16_t(v));
  WriteLe16(p + 2, uint16_t(v >> 16));
}

inline void WriteLe64(uint8_t* p, uint64_t v) {
  WriteLe32(p, uint32_t(v));
  WriteLe32(p + 4, uint32_t(v >> 32));
}

}  // namespace qrv
