// The format-2 reader and its one full check. No C or C++ library calls, no allocation of its
// own, no exceptions: the format-2 extractor compiles this file into itself. Every range check
// is written as `n <= len && off <= len - n` over 64-bit positions.
#include "container/format2.h"

#include "container/crc32.h"
#include "container/lzma2_decoder.h"
#include "container/name_order.h"
#include "container/names.h"
#include "container/utf.h"

namespace qrv {

namespace format2 {

ArchiveError Locate(uint64_t fileSize, ReadAtFn readAt, void* context, ArchiveLayout* out) {
  *out = ArchiveLayout();
  out->format = Format::kTwo;
  out->fileSize = fileSize;
  uint8_t trailer[kTrailer2Size];
  const TrailerShape shape = {kTag2, kTag2Offset, kTrailer2Size};
  const ArchiveError found =
      FindTrailer(fileSize, readAt, context, shape, trailer, &out->archiveEnd, &out->isSigned);
  if (found != ArchiveError::kNone) return found;
  out->metaCrc = ReadLe32(trailer + kMetaCrcOffset);
  const uint64_t body = out->archiveEnd - kTrailer2Size;
  const uint64_t h = ReadLe64(trailer + kHeaderOffset2Offset);
  out->headerOffset = h;
  if (!(kFixedHeader2Size <= body && h <= body - kFixedHeader2Size)) {
    return ArchiveError::kHeaderOutside;
  }
  uint8_t* header = out->header;
  if (!readAt(context, h, header, kFixedHeader2Size)) return ArchiveError::kReadFailed;
  if (ReadLe16(header + kVersion2Offset) != kFormat2Version) return ArchiveError::kBadVersion;
  out->method = header[kMethodOffset];
  out->dictionaryProperty = header[kDictionaryPropertyOffset];
  out->flags = ReadLe32(header + kFlagsOffset);
  out->unpackedSize = ReadLe64(header + kUnpackedSizeOffset);
  out->packedSize = ReadLe64(header + kPackedSizeOffset);
  out->dataCrc = ReadLe32(header + kDataCrcOffset);
  out->entryCount = ReadLe32(header + kEntryCount2Offset);
  out->directoryLength = ReadLe32(header + kDirectoryLength2Offset);
  out->directoryPackedLength = ReadLe32(header + kDirectoryPackedLengthOffset);
  out->directoryMethod = header[kDirectoryMethodOffset];
  out->appNameLength = ReadLe16(header + kAppNameLength2Offset);
  out->commandLineLength = ReadLe16(header + kCommandLineLength2Offset);

  if (out->method == kMethodStored) {
    if (out->dictionaryProperty != 0) return ArchiveError::kBadDictionary;
    if (out->packedSize != out->unpackedSize) return ArchiveError::kBadMethod;
  } else if (out->method == kMethodLzma2) {
    if (out->dictionaryProperty > kMaxDictionaryProperty) return ArchiveError::kBadDictionary;
  } else {
    return ArchiveError::kBadMethod;
  }
  // Stored, the directory is its own D bytes; LZMA2 has something to unpack.
  if (out->directoryMethod == kDirectoryStored) {
    if (out->directoryPackedLength != out->directoryLength) return ArchiveError::kBadDirectoryMethod;
  } else if (out->directoryMethod != kDirectoryLzma2 || out->directoryLength == 0) {
    return ArchiveError::kBadDirectoryMethod;
  }
  if (out->flags & ~kKnownFlags) return ArchiveError::kUnknownFlags;
  if (out->appNameLength > kMaxAppName2Length || out->commandLineLength > kMaxCommandLine2Length) {
    return ArchiveError::kBadHeaderText;
  }
  const uint32_t texts = out->appNameLength + out->commandLineLength;
  out->headerLength = kFixedHeader2Size + texts;
  if (texts > body - h - kFixedHeader2Size) return ArchiveError::kHeaderOutside;
  if (texts > 0 && !readAt(context, h + kFixedHeader2Size, header + kFixedHeader2Size, texts)) {
    return ArchiveError::kReadFailed;
  }
  out->appName = header + kFixedHeader2Size;
  out->commandLine = out->appName + out->appNameLength;
  if (!IsStrictUtf8(out->appName, out->appNameLength) ||
      !IsStrictUtf8(out->commandLine, out->commandLineLength)) {
    return ArchiveError::kBadHeaderText;
  }

  // Header, directory and data fill the archive up to the trailer, exactly.
  out->directoryOffset = h + out->headerLength;
  const uint64_t afterHeader = body - out->directoryOffset;
  const uint32_t q = out->directoryPackedLength;
  if (out->directoryLength > kMaxDirectory2Length || q > afterHeader) {
    return ArchiveError::kDirectoryOutside;
  }
  out->dataOffset = out->directoryOffset + q;
  if (out->flags & kFlagX86Ranges) return LocateX86Ranges2(afterHeader - q, out);
  if (out->packedSize != afterHeader - q) return ArchiveError::kLayoutMismatch;
  return ArchiveError::kNone;
}

}  // namespace format2

namespace {

// The check's scratch: where each entry's path starts in the directory, and the entries in the
// order of their folded paths.
struct Scratch {
  const uint8_t* directory;
  const uint8_t* lengths;  // the path-length column
  const uint32_t* at;      // at[i]: where entry i's path starts
  uint32_t* order;
};

const uint8_t* PathOf(const Scratch& s, uint32_t entry, uint32_t* length) {
  *length = ReadLe16(s.lengths + 2 * entry);
  return s.directory + s.at[entry];
}

// Compares two strict UTF-8 paths as Windows compares names: unit by unit of UTF-16 after the
// simple upper-case mapping. -1, 0, 1.
int ComparePaths(const uint8_t* a, uint32_t an, const uint8_t* b, uint32_t bn) {
  uint32_t i = 0, j = 0;
  uint16_t ua[2], ub[2];
  uint32_t na = 0, nb = 0, ka = 0, kb = 0;
  for (;;) {
    if (ka == na) {
      if (i == an) break;
      na = Utf16Units(NextCodePoint(a, an, &i), ua);
      ka = 0;
    }
    if (kb == nb) {
      if (j == bn) return 1;
      nb = Utf16Units(NextCodePoint(b, bn, &j), ub);
      kb = 0;
    }
    const uint16_t x = FoldUnit(ua[ka++]), y = FoldUnit(ub[kb++]);
    if (x != y) return x < y ? -1 : 1;
  }
  return kb == nb && j == bn ? 0 : -1;
}

int CompareEntries(const Scratch& s, uint32_t x, uint32_t y) {
  uint32_t xn, yn;
  const uint8_t* xp = PathOf(s, x, &xn);
  const uint8_t* yp = PathOf(s, y, &yn);
  return ComparePaths(xp, xn, yp, yn);
}

struct EntryOrder {
  const Scratch& s;
  int operator()(uint32_t x, uint32_t y) const { return CompareEntries(s, x, y); }
};

// Whether entry's path is exactly the `length` bytes at `path`.
bool SameBytes(const Scratch& s, uint32_t entry, const uint8_t* path, uint32_t length) {
  uint32_t n;
  const uint8_t* p = PathOf(s, entry, &n);
  if (n != length) return false;
  for (uint32_t k = 0; k < n; ++k) {
    if (p[k] != path[k]) return false;
  }
  return true;
}

// The entry whose path is `path` as Windows compares it, by binary search of the sorted order;
// n when there is none.
uint32_t FindPath(const Scratch& s, uint32_t n, const uint8_t* path, uint32_t length) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint32_t mn;
    const uint8_t* mp = PathOf(s, s.order[mid], &mn);
    const int c = ComparePaths(mp, mn, path, length);
    if (c == 0) return s.order[mid];
    if (c < 0) lo = mid + 1; else hi = mid;
  }
  return n;
}

// A path: 1 to 1023 bytes of strict UTF-8, components between single '/', each a safe name on
// its UTF-16 form.
ArchiveError CheckPath(const uint8_t* path, uint32_t n) {
  if (n == 0 || n > kMaxPathLength) return ArchiveError::kBadPath;
  uint16_t component[kMaxComponentUnits + 2];
  uint32_t units = 0;
  for (uint32_t i = 0;;) {
    if (i == n || path[i] == '/') {
      if (!IsSafeComponent(component, units)) return ArchiveError::kUnsafeName;
      if (i == n) return ArchiveError::kNone;
      ++i;
      units = 0;
      continue;
    }
    const uint32_t c = NextCodePoint(path, n, &i);
    if (c == kBadCodePoint) return ArchiveError::kBadPath;
    if (units > kMaxComponentUnits) return ArchiveError::kUnsafeName;
    units += Utf16Units(c, component + units);
  }
}

}  // namespace

bool IsSafeComponent(const uint16_t* u, uint32_t n) {
  if (n == 0 || n > kMaxComponentUnits) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t c = u[i];
    if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
        c == '|' || c == '?' || c == '*') {
      return false;
    }
  }
  // "." and ".." end in a dot too; Windows would store a name without its final dots or blanks.
  if (u[n - 1] == '.' || u[n - 1] == ' ') return false;
  return !IsDeviceName(u, n, kUtf16CodePage);
}

bool IsSafeFolderPath(const uint16_t* p, uint32_t n) {
  uint32_t i = 0;
  if (n >= 4 && p[0] == '\\' && p[1] == '\\' && p[2] == '?' && p[3] == '\\') i = 4;
  if (n - i >= 2 && p[i + 1] == ':' && uint32_t((p[i] | 0x20) - 'a') < 26) i += 2;
  for (uint32_t start = i; i <= n; ++i) {
    if (i < n && p[i] != '\\' && p[i] != '/') continue;
    const uint32_t length = i - start;
    const bool dots = (length == 1 || length == 2) && p[start] == '.' && p[i - 1] == '.';
    if (length != 0 && !dots && !IsSafeComponent(p + start, length)) return false;
    start = i + 1;
  }
  return true;
}

namespace {

// Paths sorted as Windows compares them: equal neighbours are one path; every entry's folder
// is found by binary search and must be a folder listed before it, byte for byte the path's
// own folder. The columns are sound.
ArchiveError CheckPathsAsWindowsSeesThem(ArchiveLayout* layout, const uint8_t* directory,
                                         AllocateFn allocate, void* allocateContext) {
  const uint32_t n = layout->entryCount;
  uint32_t& failed = layout->failedEntry;
  const uint8_t* kinds = directory + n * kKindOffset;
  const uint8_t* lengths = directory + n * kPathLengthOffset;
  uint8_t* scratch = allocate(allocateContext, n * 8);
  if (!scratch) return ArchiveError::kNoMemory;
  uint32_t* at = reinterpret_cast<uint32_t*>(scratch);
  Scratch s = {directory, lengths, at, at + n};
  uint32_t pos = n * kEntryPathsOffset;
  for (uint32_t i = 0; i < n; ++i) {
    at[i] = pos;
    s.order[i] = i;
    pos += ReadLe16(lengths + 2 * i);
  }
  FoldedOrder<EntryOrder> order = {s.order, {s}};
  const uint32_t k = order.SortAndFindTwin(n);
  if (k < n) {
    order.TwinsAt(k, &layout->twinEntry, &failed);
    return ArchiveError::kDuplicatePath;
  }
  for (uint32_t i = 0; i < n; ++i) {
    failed = i;
    uint32_t length;
    const uint8_t* path = PathOf(s, i, &length);
    uint32_t slash = length;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    if (slash == 0) continue;  // at the top
    // The one path Windows takes for the parent's (duplicates are refused above) must be
    // the parent's own bytes: a folder listed as "sub" is no parent of "Sub/b.txt".
    const uint32_t parent = FindPath(s, n, path, slash - 1);
    if (parent >= i || kinds[parent] != uint8_t(EntryKind::kFolder) ||
        !SameBytes(s, parent, path, slash - 1)) {
      return ArchiveError::kNoParent;
    }
  }
  failed = n;
  return ArchiveError::kNone;
}

}  // namespace

namespace format2 {

ArchiveError CheckDirectory(ArchiveLayout* layout, const uint8_t* directory, AllocateFn allocate,
                            void* allocateContext) {
  const uint32_t d = layout->directoryLength;

  // The columns, then every path whole and sound, together exactly D bytes. An entry takes 25
  // bytes at least, which bounds the count (and 24n) before the scratch is asked for.
  const uint32_t n = layout->entryCount;
  uint32_t& failed = layout->failedEntry;
  failed = n;
  if (n > d / (kEntryFixedSize + 1)) return ArchiveError::kBadEntry;
  const uint8_t* kinds = directory + n * kKindOffset;
  const uint8_t* lengths = directory + n * kPathLengthOffset;
  const uint8_t* sizes = directory + n * kEntrySizeOffset;
  const uint32_t pathsEnd = d - n * kEntryTailSize;
  const uint8_t* times = directory + pathsEnd;
  const uint8_t* attributes = times + n * kEntryTimeSize;
  const uint8_t* crcs = attributes + n * kEntryAttributesSize;
  static_assert(kMaxEntryTime == ~0ull >> 1, "a time above the largest has its top bit");
  // The path lengths fill the room between the sizes and the times exactly: otherwise every
  // column behind them is read from the wrong place.
  uint32_t pos = n * kEntryPathsOffset;
  for (uint32_t i = 0; i < n; ++i) {
    failed = i;
    const uint32_t length = ReadLe16(lengths + 2 * i);
    if (length > pathsEnd - pos) return ArchiveError::kBadEntry;
    pos += length;
  }
  failed = n;  // no one entry
  if (pos != pathsEnd) return ArchiveError::kBadEntry;
  uint64_t total = 0;
  pos = n * kEntryPathsOffset;
  for (uint32_t i = 0; i < n; ++i) {
    failed = i;
    const uint32_t length = ReadLe16(lengths + 2 * i);
    const uint64_t size = ReadLe64(sizes + 8 * i);
    if (kinds[i] == uint8_t(EntryKind::kFolder)) {
      if (size != 0 || ReadLe32(crcs + 4 * i) != 0 || attributes[i] != 0) {
        return ArchiveError::kBadFolder;
      }
    } else if (kinds[i] != uint8_t(EntryKind::kFile)) {
      return ArchiveError::kBadEntry;
    }
    // No attribute bit but the read-only mark; no time with its top bit (above kMaxEntryTime).
    if ((attributes[i] & ~kKnownAttributes) | (times[8 * i + 7] & 0x80)) {
      return ArchiveError::kBadEntry;
    }
    const ArchiveError p = CheckPath(directory + pos, length);
    if (p != ArchiveError::kNone) return p;
    if (size > layout->unpackedSize - total) return ArchiveError::kTotalMismatch;
    total += size;
    pos += length;
  }
  failed = n;
  if (total != layout->unpackedSize) return ArchiveError::kTotalMismatch;
  if (n == 0) return ArchiveError::kNone;

  return CheckPathsAsWindowsSeesThem(layout, directory, allocate, allocateContext);
}

}  // namespace format2

namespace {

// The LZMA2 data stream walked by its chunks' headers alone, one read of each: a stored chunk
// (control 1, 2) has a 3-byte header and as many bytes as it unpacks to, an LZMA chunk (0x80
// and up) a 5-byte header, 6 with properties (0xC0 and up), and its packed size. The end
// marker 0x00 must be the region's last byte. (The chunks themselves are the decoder's.)
ArchiveError WalkDataChunks(const ArchiveLayout& layout, ReadAtFn readAt, void* context) {
  const uint64_t end = layout.dataOffset + layout.packedSize;
  for (uint64_t at = layout.dataOffset; at < end;) {
    // The trailer follows the region: six bytes can always be read.
    uint8_t h[kLzma2MaxChunkHeader];
    if (!readAt(context, at, h, sizeof h)) return ArchiveError::kReadFailed;
    const uint32_t c = h[0];
    if (c == 0x00) return at + 1 == end ? ArchiveError::kNone : ArchiveError::kBadDataStream;
    if (c > 0x02 && c < 0x80) break;
    const uint32_t size16 = uint32_t(h[1]) << 8 | h[2];
    at += c < 0x80 ? 3 + size16 + 1 : (c < 0xC0 ? 5 : 6) + (uint32_t(h[3]) << 8 | h[4]) + 1;
  }
  return ArchiveError::kBadDataStream;
}

}  // namespace

ArchiveError CheckDataCrc(const ArchiveLayout& layout, ReadAtFn readAt, void* context,
                          uint8_t* buffer, uint32_t bufferSize) {
  uint32_t crc = 0;
  for (uint64_t done = 0; done < layout.packedSize;) {
    const uint64_t left = layout.packedSize - done;
    const uint32_t piece = left < bufferSize ? uint32_t(left) : bufferSize;
    if (!readAt(context, layout.dataOffset + done, buffer, piece)) return ArchiveError::kReadFailed;
    crc = Crc32Update(crc, buffer, piece);
    done += piece;
  }
  if (crc != layout.dataCrc) return ArchiveError::kDataCrc;
  return layout.method == kMethodLzma2 ? WalkDataChunks(layout, readAt, context)
                                       : ArchiveError::kNone;
}

uint32_t Directory2BufferSize(const ArchiveLayout& layout) {
  const uint32_t d = layout.directoryLength;
  const uint32_t behind = layout.x86RangeCount * kX86RangeSize +
                          (layout.directoryMethod == kDirectoryLzma2 ? sizeof(Lzma2Decoder) : 0);
  // d is at most 64 MiB, the table at most 16 KiB: no wrap.
  return behind == 0 ? d : ((d + 7u) & ~7u) + behind;
}

namespace {

// The Q bytes of an LZMA2 directory as the decoder's input; `pulled` counts what it took.
struct DirectoryInput {
  ReadAtFn readAt;
  void* context;
  uint64_t offset;
  uint32_t left;
  uint32_t pulled;
};

bool PullDirectory(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  DirectoryInput* in = static_cast<DirectoryInput*>(context);
  const uint32_t n = in->left < capacity ? in->left : capacity;
  if (n != 0 && !in->readAt(in->context, in->offset, buf, n)) return false;
  in->offset += n;
  in->left -= n;
  in->pulled += n;
  *got = n;
  return true;
}

// The LZMA2 directory into the buffer's front, the decoder living behind it: exactly D bytes
// (more would wrap round the window of D), ended by its end marker as the Q-th byte.
ArchiveError DecodeDirectory2(const ArchiveLayout& layout, ReadAtFn readAt, void* readContext,
                              uint8_t* buffer, Lzma2Decoder* decoder) {
  const uint32_t d = layout.directoryLength;
  DirectoryInput in = {readAt, readContext, layout.directoryOffset, layout.directoryPackedLength, 0};
  Lzma2Init(decoder, buffer, d, PullDirectory, &in);
  uint32_t total = 0;
  const uint8_t* piece;
  uint32_t got;
  LzmaStatus s;
  while ((s = Lzma2DecodeSome(decoder, &piece, &got)) == LzmaStatus::kOk) {
    if (got > d - total) return ArchiveError::kBadDirectoryStream;
    total += got;
  }
  if (s == LzmaStatus::kReadFailed) return ArchiveError::kReadFailed;
  if (s != LzmaStatus::kStreamEnd || total != d) return ArchiveError::kBadDirectoryStream;
  const uint32_t unread = decoder->inEnd - decoder->inPos;
  if (in.pulled - unread != layout.directoryPackedLength) return ArchiveError::kBadDirectoryStream;
  return ArchiveError::kNone;
}

}  // namespace

namespace format2 {

ArchiveError Load(ArchiveLayout* layout, ReadAtFn readAt, void* readContext,
                  uint32_t /*codePage*/, AllocateFn allocate, void* directoryContext,
                  void* scratchContext, uint8_t** directory) {
  const uint32_t d = layout->directoryLength;
  const uint32_t q = layout->directoryPackedLength;
  uint32_t crc = Crc32Update(0, layout->header, layout->headerLength);
  if (d == 0) {  // stored, so q is 0 too (and no range table)
    if (crc != layout->metaCrc) return ArchiveError::kMetaCrc;
    return CheckDirectory(layout, nullptr, allocate, scratchContext);
  }
  uint8_t* buffer = allocate(directoryContext, Directory2BufferSize(*layout));
  if (!buffer) return ArchiveError::kNoMemory;
  *directory = buffer;
  // Behind the D bytes: the range table, then the decoder.
  uint8_t* const table = buffer + ((d + 7u) & ~7u);
  const uint32_t f = layout->x86RangeCount * kX86RangeSize;
  Lzma2Decoder* decoder = nullptr;
  if (layout->directoryMethod == kDirectoryStored) {
    if (!readAt(readContext, layout->directoryOffset, buffer, q)) return ArchiveError::kReadFailed;
    crc = Crc32Update(crc, buffer, q);
  } else {
    // The stored stream's CRC, read in pieces through the decoder's input buffer (its state is
    // set up afresh for the decoding).
    decoder = reinterpret_cast<Lzma2Decoder*>(table + f);
    for (uint32_t done = 0; done < q;) {
      const uint32_t left = q - done;
      const uint32_t piece = left < kLzma2InputCapacity ? left : kLzma2InputCapacity;
      if (!readAt(readContext, layout->directoryOffset + done, decoder->inBuf, piece)) {
        return ArchiveError::kReadFailed;
      }
      crc = Crc32Update(crc, decoder->inBuf, piece);
      done += piece;
    }
  }
  if (f != 0 && !readAt(readContext, layout->x86RangesOffset, table, f)) {
    return ArchiveError::kReadFailed;
  }
  crc = Crc32Update(crc, table, f);
  if (crc != layout->metaCrc) return ArchiveError::kMetaCrc;
  layout->x86Ranges = table;
  const ArchiveError ranges = CheckX86Ranges2(*layout);
  if (ranges != ArchiveError::kNone) return ranges;
  if (decoder) {
    const ArchiveError e = DecodeDirectory2(*layout, readAt, readContext, buffer, decoder);
    if (e != ArchiveError::kNone) return e;
  }
  return CheckDirectory(layout, buffer, allocate, scratchContext);
}

bool NextEntry(EntryCursor* cursor, Entry* entry) {
  const uint32_t i = cursor->index, n = cursor->count;
  if (i >= n) return false;
  const uint8_t* dir = cursor->directory;
  const uint32_t length = ReadLe16(dir + n * kPathLengthOffset + 2 * i);
  if (cursor->position > cursor->pathsEnd || length > cursor->pathsEnd - cursor->position) {
    return false;
  }
  entry->kind = EntryKind(dir[n * kKindOffset + i]);
  entry->path = reinterpret_cast<const char*>(dir + cursor->position);
  entry->pathLength = length;
  entry->size = ReadLe64(dir + n * kEntrySizeOffset + 8 * i);
  const uint8_t* tail = dir + cursor->pathsEnd;
  entry->time = ReadLe64(tail + kEntryTimeSize * i);
  entry->hasTime = true;
  entry->readOnly = (tail[n * kEntryTimeSize + i] & kAttributeReadOnly) != 0;
  entry->crc = ReadLe32(tail + n * (kEntryTimeSize + kEntryAttributesSize) + kEntryCrcSize * i);
  entry->hasCrc = true;
  entry->offset = cursor->offset;
  cursor->offset += entry->size;
  cursor->position += length;
  cursor->index = i + 1;
  return true;
}

EntryCursor FirstEntry(const ArchiveLayout& layout, const uint8_t* directory) {
  EntryCursor c = CursorAt(Format::kTwo, layout, directory);
  c.count = layout.entryCount;
  // Columns that do not fit give no entry.
  if (c.count > c.length / kEntryFixedSize) c.count = 0;
  c.position = c.count * kEntryPathsOffset;
  c.pathsEnd = c.length - c.count * kEntryTailSize;
  return c;
}

}  // namespace format2

const LayoutFormat kFormat2 = {Format::kTwo, format2::Locate, format2::Load};

}  // namespace qrv
