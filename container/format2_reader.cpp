// The format-2 reader and its one full check. No C or C++ library calls, no allocation of its
// own, no exceptions: the format-2 extractor compiles this file into itself. Every range check
// is written as `n <= len && off <= len - n` over 64-bit positions.
#include "container/format2.h"

#include "container/crc32.h"
#include "container/lzma2_decoder.h"
#include "container/utf.h"

namespace qrv {

const char* Format2ErrorText(Format2Error error) {
  switch (error) {
    case Format2Error::kNone: return "no error";
    case Format2Error::kReadFailed: return "the file could not be read";
    case Format2Error::kTooShort: return "the file is too short to be an archive";
    case Format2Error::kNoTag: return "no archive trailer at the end of the file";
    case Format2Error::kHeaderOutside: return "header lies outside the file";
    case Format2Error::kBadVersion: return "unknown format version";
    case Format2Error::kBadMethod: return "unknown compression method";
    case Format2Error::kBadDictionary: return "bad dictionary size";
    case Format2Error::kUnknownFlags: return "unknown flags in the header";
    case Format2Error::kBadHeaderText: return "application name or command line is too long or not UTF-8";
    case Format2Error::kDirectoryOutside: return "directory extends past the end of the file";
    case Format2Error::kSizeMismatch: return "header, directory and data do not fill the archive";
    case Format2Error::kMetaCrc: return "header or directory is damaged (CRC mismatch)";
    case Format2Error::kBadEntry: return "directory entry is damaged";
    case Format2Error::kBadPath: return "directory entry has a bad path";
    case Format2Error::kUnsafeName: return "directory entry has an unsafe file name";
    case Format2Error::kDuplicate: return "two entries name the same path";
    case Format2Error::kNoParent: return "an entry's folder is not listed before it";
    case Format2Error::kBadFolder: return "a folder entry has a size or a CRC";
    case Format2Error::kTotalMismatch: return "file sizes do not add up to the unpacked size";
    case Format2Error::kNoMemory: return "no memory for the directory";
    case Format2Error::kDataCrc: return "the data is damaged (CRC mismatch)";
    case Format2Error::kBadDirectoryMethod: return "unknown directory method, or its lengths do not fit it";
    case Format2Error::kBadDirectoryStream: return "the compressed directory is damaged";
    case Format2Error::kBadX86Ranges: return "the table of x86 filter ranges is damaged";
  }
  return "unknown error";
}

Format2Error LocateArchive2(uint64_t fileSize, ReadAtFn readAt, void* context, Layout2* out) {
  *out = Layout2();
  out->fileSize = fileSize;
  uint8_t trailer[kTrailer2Size];
  const TrailerShape shape = {kTag2, kTag2Offset, kTrailer2Size};
  switch (FindTrailer(fileSize, readAt, context, shape, trailer, &out->archiveEnd, &out->isSigned)) {
    case ReadError::kNone: break;
    case ReadError::kTooShort: return Format2Error::kTooShort;
    case ReadError::kNoTag: return Format2Error::kNoTag;
    default: return Format2Error::kReadFailed;
  }
  out->metaCrc = ReadLe32(trailer + kMetaCrcOffset);
  const uint64_t body = out->archiveEnd - kTrailer2Size;
  const uint64_t h = ReadLe64(trailer + kHeaderOffset2Offset);
  out->headerOffset = h;
  if (!(kFixedHeader2Size <= body && h <= body - kFixedHeader2Size)) {
    return Format2Error::kHeaderOutside;
  }
  uint8_t* header = out->header;
  if (!readAt(context, h, header, kFixedHeader2Size)) return Format2Error::kReadFailed;
  if (ReadLe16(header + kVersion2Offset) != kFormat2Version) return Format2Error::kBadVersion;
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
    if (out->dictionaryProperty != 0) return Format2Error::kBadDictionary;
    if (out->packedSize != out->unpackedSize) return Format2Error::kBadMethod;
  } else if (out->method == kMethodLzma2) {
    if (out->dictionaryProperty > kMaxDictionaryProperty) return Format2Error::kBadDictionary;
  } else {
    return Format2Error::kBadMethod;
  }
  // Stored, the directory is its own D bytes; LZMA2 has something to unpack.
  if (out->directoryMethod == kDirectoryStored) {
    if (out->directoryPackedLength != out->directoryLength) return Format2Error::kBadDirectoryMethod;
  } else if (out->directoryMethod != kDirectoryLzma2 || out->directoryLength == 0) {
    return Format2Error::kBadDirectoryMethod;
  }
  if (out->flags & ~kKnownFlags) return Format2Error::kUnknownFlags;
  if (out->appNameLength > kMaxAppName2Length || out->commandLineLength > kMaxCommandLine2Length) {
    return Format2Error::kBadHeaderText;
  }
  const uint32_t texts = out->appNameLength + out->commandLineLength;
  out->headerLength = kFixedHeader2Size + texts;
  if (texts > body - h - kFixedHeader2Size) return Format2Error::kHeaderOutside;
  if (texts > 0 && !readAt(context, h + kFixedHeader2Size, header + kFixedHeader2Size, texts)) {
    return Format2Error::kReadFailed;
  }
  out->appName = header + kFixedHeader2Size;
  out->commandLine = out->appName + out->appNameLength;
  if (!IsStrictUtf8(out->appName, out->appNameLength) ||
      !IsStrictUtf8(out->commandLine, out->commandLineLength)) {
    return Format2Error::kBadHeaderText;
  }

  // Header, directory and data fill the archive up to the trailer, exactly.
  out->directoryOffset = h + out->headerLength;
  const uint64_t afterHeader = body - out->directoryOffset;
  const uint32_t q = out->directoryPackedLength;
  if (out->directoryLength > kMaxDirectory2Length || q > afterHeader) {
    return Format2Error::kDirectoryOutside;
  }
  out->dataOffset = out->directoryOffset + q;
  if (out->flags & kFlagX86Ranges) return LocateX86Ranges2(readAt, context, afterHeader - q, out);
  if (out->packedSize != afterHeader - q) return Format2Error::kSizeMismatch;
  return Format2Error::kNone;
}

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

// Heapsort of s.order by folded path: no recursion and no memory, O(n log n).
void SiftDown(const Scratch& s, uint32_t root, uint32_t n) {
  uint32_t* o = s.order;
  for (;;) {
    uint32_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && CompareEntries(s, o[child], o[child + 1]) < 0) ++child;
    if (CompareEntries(s, o[root], o[child]) >= 0) return;
    const uint32_t t = o[root];
    o[root] = o[child];
    o[child] = t;
    root = child;
  }
}

void SortByPath(const Scratch& s, uint32_t n) {
  for (uint32_t i = n / 2; i-- > 0;) SiftDown(s, i, n);
  for (uint32_t end = n; end > 1; --end) {
    const uint32_t t = s.order[0];
    s.order[0] = s.order[end - 1];
    s.order[end - 1] = t;
    SiftDown(s, 0, end - 1);
  }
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
Format2Error CheckPath(const uint8_t* path, uint32_t n) {
  if (n == 0 || n > kMaxPathLength) return Format2Error::kBadPath;
  uint16_t component[kMaxComponentUnits + 2];
  uint32_t units = 0;
  for (uint32_t i = 0;;) {
    if (i == n || path[i] == '/') {
      if (!IsSafeComponent(component, units)) return Format2Error::kUnsafeName;
      if (i == n) return Format2Error::kNone;
      ++i;
      units = 0;
      continue;
    }
    const uint32_t c = NextCodePoint(path, n, &i);
    if (c == kBadCodePoint) return Format2Error::kBadPath;
    if (units > kMaxComponentUnits) return Format2Error::kUnsafeName;
    units += Utf16Units(c, component + units);
  }
}

uint16_t UpperAscii(uint16_t u) { return u >= 'a' && u <= 'z' ? uint16_t(u - 32) : u; }

bool IsDeviceComponent(const uint16_t* u, uint32_t n) {
  uint32_t stem = 0;  // up to the first dot, blanks before it left out
  while (stem < n && u[stem] != '.') ++stem;
  while (stem > 0 && u[stem - 1] == ' ') --stem;
  static const char kDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0COM\x01LPT\x01";
  for (const char* d = kDevices; *d != '\0';) {
    uint32_t k = 0;
    while (d[k] > 1 && k < stem && UpperAscii(u[k]) == uint16_t(d[k])) ++k;
    if (d[k] == 0 && k == stem) return true;
    // COM and LPT take one digit 1-9 or a superscript one, two or three.
    if (d[k] == 1 && k == 3 && stem == 4) {
      const uint16_t digit = u[3];
      if ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) {
        return true;
      }
    }
    while (*d++ > 1) {}
  }
  return false;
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
  return !IsDeviceComponent(u, n);
}

namespace {

// Paths sorted as Windows compares them: equal neighbours are one path; every entry's folder
// is found by binary search and must be a folder listed before it. The columns are sound.
Format2Error CheckPathsAsWindowsSeesThem(Layout2* layout, const uint8_t* directory,
                                         AllocateFn allocate, void* allocateContext) {
  const uint32_t n = layout->entryCount;
  uint32_t& failed = layout->failedEntry;
  const uint8_t* kinds = directory + n * kKindOffset;
  const uint8_t* lengths = directory + n * kPathLengthOffset;
  uint8_t* scratch = allocate(allocateContext, n * 8);
  if (!scratch) return Format2Error::kNoMemory;
  uint32_t* at = reinterpret_cast<uint32_t*>(scratch);
  Scratch s = {directory, lengths, at, at + n};
  uint32_t pos = n * kEntryPathsOffset;
  for (uint32_t i = 0; i < n; ++i) {
    at[i] = pos;
    s.order[i] = i;
    pos += ReadLe16(lengths + 2 * i);
  }
  SortByPath(s, n);
  for (uint32_t k = 1; k < n; ++k) {
    const bool later = s.order[k] > s.order[k - 1];
    failed = later ? s.order[k] : s.order[k - 1];
    if (CompareEntries(s, s.order[k - 1], s.order[k]) == 0) {
      layout->twinEntry = later ? s.order[k - 1] : s.order[k];
      return Format2Error::kDuplicate;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    failed = i;
    uint32_t length;
    const uint8_t* path = PathOf(s, i, &length);
    uint32_t slash = length;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    if (slash == 0) continue;  // at the top
    const uint32_t parent = FindPath(s, n, path, slash - 1);
    if (parent >= i || kinds[parent] != kKindFolder) {
      return Format2Error::kNoParent;
    }
  }
  failed = n;
  return Format2Error::kNone;
}

}  // namespace

Format2Error CheckEntries2(Layout2* layout, const uint8_t* directory, AllocateFn allocate,
                           void* allocateContext) {
  const uint32_t d = layout->directoryLength;

  // The columns, then every path whole and sound, together exactly D bytes. An entry takes 16
  // bytes at least, which bounds the count (and 15n) before the scratch is asked for.
  const uint32_t n = layout->entryCount;
  uint32_t& failed = layout->failedEntry;
  failed = n;
  if (n > d / (kEntryFixedSize + 1)) return Format2Error::kBadEntry;
  const uint8_t* kinds = directory + n * kKindOffset;
  const uint8_t* lengths = directory + n * kPathLengthOffset;
  const uint8_t* sizes = directory + n * kEntrySizeOffset;
  const uint32_t pathsEnd = d - n * kEntryCrcSize;
  const uint8_t* crcs = directory + pathsEnd;
  // The path lengths fill the room between the sizes and the CRCs exactly: otherwise every
  // column behind them is read from the wrong place.
  uint32_t pos = n * kEntryPathsOffset;
  for (uint32_t i = 0; i < n; ++i) {
    failed = i;
    const uint32_t length = ReadLe16(lengths + 2 * i);
    if (length > pathsEnd - pos) return Format2Error::kBadEntry;
    pos += length;
  }
  failed = n;  // no one entry
  if (pos != pathsEnd) return Format2Error::kBadEntry;
  uint64_t total = 0;
  pos = n * kEntryPathsOffset;
  for (uint32_t i = 0; i < n; ++i) {
    failed = i;
    const uint32_t length = ReadLe16(lengths + 2 * i);
    const uint64_t size = ReadLe64(sizes + 8 * i);
    if (kinds[i] == kKindFolder) {
      if (size != 0 || ReadLe32(crcs + 4 * i) != 0) return Format2Error::kBadFolder;
    } else if (kinds[i] != kKindFile) {
      return Format2Error::kBadEntry;
    }
    const Format2Error p = CheckPath(directory + pos, length);
    if (p != Format2Error::kNone) return p;
    if (size > layout->unpackedSize - total) return Format2Error::kTotalMismatch;
    total += size;
    pos += length;
  }
  failed = n;
  if (total != layout->unpackedSize) return Format2Error::kTotalMismatch;
  if (n == 0) return Format2Error::kNone;

  return CheckPathsAsWindowsSeesThem(layout, directory, allocate, allocateContext);
}

Format2Error CheckDataCrc2(const Layout2& layout, ReadAtFn readAt, void* context, uint8_t* buffer,
                           uint32_t bufferSize) {
  uint32_t crc = 0;
  for (uint64_t done = 0; done < layout.packedSize;) {
    const uint64_t left = layout.packedSize - done;
    const uint32_t piece = left < bufferSize ? uint32_t(left) : bufferSize;
    if (!readAt(context, layout.dataOffset + done, buffer, piece)) return Format2Error::kReadFailed;
    crc = Crc32Update(crc, buffer, piece);
    done += piece;
  }
  return crc == layout.dataCrc ? Format2Error::kNone : Format2Error::kDataCrc;
}

uint32_t Directory2BufferSize(const Layout2& layout) {
  const uint32_t d = layout.directoryLength;
  if (layout.directoryMethod != kDirectoryLzma2) return d;
  // d is at most 64 MiB: no wrap.
  return ((d + 7u) & ~7u) + uint32_t(sizeof(Lzma2Decoder));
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
Format2Error DecodeDirectory2(const Layout2& layout, ReadAtFn readAt, void* readContext,
                              uint8_t* buffer, Lzma2Decoder* decoder) {
  const uint32_t d = layout.directoryLength;
  DirectoryInput in = {readAt, readContext, layout.directoryOffset, layout.directoryPackedLength, 0};
  Lzma2Init(decoder, buffer, d, PullDirectory, &in);
  uint32_t total = 0;
  const uint8_t* piece;
  uint32_t got;
  LzmaStatus s;
  while ((s = Lzma2DecodeSome(decoder, &piece, &got)) == LzmaStatus::kOk) {
    if (got > d - total) return Format2Error::kBadDirectoryStream;
    total += got;
  }
  if (s == LzmaStatus::kReadFailed) return Format2Error::kReadFailed;
  if (s != LzmaStatus::kStreamEnd || total != d) return Format2Error::kBadDirectoryStream;
  const uint32_t unread = decoder->inEnd - decoder->inPos;
  if (in.pulled - unread != layout.directoryPackedLength) return Format2Error::kBadDirectoryStream;
  return Format2Error::kNone;
}

}  // namespace

Format2Error OpenArchive2(uint64_t fileSize, ReadAtFn readAt, void* readContext,
                          AllocateFn allocate, void* directoryContext, void* scratchContext,
                          Layout2* layout, uint8_t** directory) {
  *directory = nullptr;
  Format2Error e = LocateArchive2(fileSize, readAt, readContext, layout);
  if (e != Format2Error::kNone) return e;
  const uint32_t d = layout->directoryLength;
  const uint32_t q = layout->directoryPackedLength;
  uint32_t crc = Crc32Update(0, layout->header, layout->headerLength);
  if (d == 0) {  // stored, so q is 0 too
    if (crc != layout->metaCrc) return Format2Error::kMetaCrc;
    return CheckEntries2(layout, nullptr, allocate, scratchContext);
  }
  uint8_t* buffer = allocate(directoryContext, Directory2BufferSize(*layout));
  if (!buffer) return Format2Error::kNoMemory;
  *directory = buffer;
  Lzma2Decoder* decoder = nullptr;
  if (layout->directoryMethod == kDirectoryStored) {
    if (!readAt(readContext, layout->directoryOffset, buffer, q)) return Format2Error::kReadFailed;
    crc = Crc32Update(crc, buffer, q);
  } else {
    // The stored stream's CRC, read in pieces through the decoder's input buffer (its state is
    // set up afresh for the decoding).
    decoder = reinterpret_cast<Lzma2Decoder*>(buffer + ((d + 7u) & ~7u));
    for (uint32_t done = 0; done < q;) {
      const uint32_t left = q - done;
      const uint32_t piece = left < kLzma2InputCapacity ? left : kLzma2InputCapacity;
      if (!readAt(readContext, layout->directoryOffset + done, decoder->inBuf, piece)) {
        return Format2Error::kReadFailed;
      }
      crc = Crc32Update(crc, decoder->inBuf, piece);
      done += piece;
    }
  }
  crc = Crc32Update(crc, layout->x86Ranges, layout->x86RangeCount * kX86RangeSize);
  if (crc != layout->metaCrc) return Format2Error::kMetaCrc;
  if (decoder) {
    e = DecodeDirectory2(*layout, readAt, readContext, buffer, decoder);
    if (e != Format2Error::kNone) return e;
  }
  return CheckEntries2(layout, buffer, allocate, scratchContext);
}

Entry2Cursor FirstEntry2(const Layout2& layout, const uint8_t* directory) {
  Entry2Cursor c;
  c.directory = directory;
  c.length = layout.directoryLength;
  c.count = layout.entryCount;
  c.index = 0;
  // Columns that do not fit give no entry.
  if (c.count > c.length / kEntryFixedSize) c.count = 0;
  c.position = c.count * kEntryPathsOffset;
  c.pathsEnd = c.length - c.count * kEntryCrcSize;
  c.offset = 0;
  return c;
}

bool NextEntry2(Entry2Cursor* cursor, Entry2* entry) {
  const uint32_t i = cursor->index, n = cursor->count;
  if (i >= n) return false;
  const uint8_t* dir = cursor->directory;
  const uint32_t length = ReadLe16(dir + n * kPathLengthOffset + 2 * i);
  if (cursor->position > cursor->pathsEnd || length > cursor->pathsEnd - cursor->position) {
    return false;
  }
  entry->kind = dir[n * kKindOffset + i];
  entry->path = reinterpret_cast<const char*>(dir + cursor->position);
  entry->pathLength = length;
  entry->size = ReadLe64(dir + n * kEntrySizeOffset + 8 * i);
  entry->crc = ReadLe32(dir + cursor->pathsEnd + kEntryCrcSize * i);
  entry->offset = cursor->offset;
  cursor->offset += entry->size;
  cursor->position += length;
  cursor->index = i + 1;
  return true;
}

}  // namespace qrv
