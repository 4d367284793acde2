// Bounds-checked reading of an archive. No C or C++ library calls, no allocation, no
// exceptions: the extractor compiles this file into itself. Every range check is written as
// `n <= len && off <= len - n`, and sizes are counted down, so that nothing can wrap.
#include "container/reader.h"

#include "container/name_order.h"
#include "container/names.h"

namespace qrv {

namespace {

// Positions inside the file. The extractor reaches its own file through the runtime's signed
// 32-bit positions, so its files are below 2 GiB: it defines QRV_READER_FILES_BELOW_2GIB and
// gets 32-bit arithmetic. Everyone else gets 64-bit positions. Every check below is exact and
// cannot wrap with either width.
#ifdef QRV_READER_FILES_BELOW_2GIB
typedef uint32_t Pos;
constexpr uint64_t kLargestFile = kMaxArchiveSize;
#else
typedef uint64_t Pos;
constexpr uint64_t kLargestFile = ~uint64_t(0);
#endif

bool IsTag(const uint8_t* p, const uint8_t* tag) {
  for (uint32_t i = 0; i < kTagSize; ++i) {
    if (p[i] != tag[i]) return false;
  }
  return true;
}

bool HasNul(const uint8_t* field, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (field[i] == 0) return true;
  }
  return false;
}

uint32_t RoundUpTo4(uint32_t n) { return (n + 3) & ~uint32_t(3); }

// Portable Executable fields needed to find an Authenticode certificate table.
constexpr uint32_t kDosLfanewOffset = 0x3C;
constexpr uint32_t kCoffHeaderSize = 4 + 20;         // "PE\0\0" and the file header
constexpr uint32_t kSizeOfOptionalHeaderOffset = 4 + 16;
constexpr uint32_t kPe32Magic = 0x10B;
constexpr uint32_t kNumberOfRvaAndSizesOffset = 92;  // inside a PE32 optional header
constexpr uint32_t kDataDirectoryOffset = 96;
constexpr uint32_t kSecurityDirectory = 4;           // its VirtualAddress is a file offset
constexpr uint32_t kSecurityEntryEnd = kDataDirectoryOffset + (kSecurityDirectory + 1) * 8;
constexpr uint32_t kMaxSignaturePadding = 7;         // the table starts 8-byte aligned

// Where the certificate table of a signed PE32 file starts, when that table ends exactly at
// the end of the file; 0 when the file is no such file.
Pos CertificateTableStart(Pos fileSize, ReadAtFn readAt, void* context) {
  uint8_t dos[kDosLfanewOffset + 4];
  if (sizeof dos > fileSize || !readAt(context, 0, dos, sizeof dos)) return 0;
  if (dos[0] != 'M' || dos[1] != 'Z') return 0;
  const uint32_t pe = ReadLe32(dos + kDosLfanewOffset);
  uint8_t head[kCoffHeaderSize + kSecurityEntryEnd];
  if (sizeof head > fileSize || pe > fileSize - sizeof head) return 0;
  if (!readAt(context, pe, head, sizeof head)) return 0;
  if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return 0;
  if (ReadLe16(head + kSizeOfOptionalHeaderOffset) < kSecurityEntryEnd) return 0;
  const uint8_t* opt = head + kCoffHeaderSize;
  if (ReadLe16(opt) != kPe32Magic) return 0;
  if (ReadLe32(opt + kNumberOfRvaAndSizesOffset) <= kSecurityDirectory) return 0;
  const uint32_t start = ReadLe32(opt + kDataDirectoryOffset + kSecurityDirectory * 8);
  const uint32_t size = ReadLe32(opt + kDataDirectoryOffset + kSecurityDirectory * 8 + 4);
  if (size == 0 || size > fileSize || start != fileSize - size) return 0;
  return start;
}

// Finds the trailer right before a certificate table that starts at `end`, allowing 0..7 zero
// bytes of padding between them. Returns the trailer's end, 0 when there is none.
Pos FindTrailerBefore(Pos end, ReadAtFn readAt, void* context, const TrailerShape& shape,
                      uint8_t* trailer) {
  uint8_t tail[kMaxTrailerSize + kMaxSignaturePadding];
  const uint32_t most = shape.size + kMaxSignaturePadding;
  const uint32_t have = end < most ? uint32_t(end) : most;
  if (have < shape.size || !readAt(context, end - have, tail, have)) return 0;
  // The pad bytes are the last `pad` bytes of tail; the trailer stands right before them. A
  // non-zero byte is no padding, nor is anything before it.
  for (uint32_t pad = 0; shape.size + pad <= have; ++pad) {
    if (pad > 0 && tail[have - pad] != 0) break;
    const uint8_t* t = tail + (have - pad - shape.size);
    if (IsTag(t + shape.tagOffset, shape.tag)) {
      for (uint32_t i = 0; i < shape.size; ++i) trailer[i] = t[i];
      return end - pad;
    }
  }
  return 0;
}

}  // namespace

ArchiveError FindTrailer(uint64_t fileSize, ReadAtFn readAt, void* context,
                         const TrailerShape& shape, uint8_t* trailer, uint64_t* archiveEnd, bool* isSigned) {
  *isSigned = false;
  if (fileSize < shape.size) return ArchiveError::kTooShort;
  if (fileSize > kLargestFile) return ArchiveError::kReadFailed;  // beyond the caller's positions
  const Pos size = Pos(fileSize);
  const Pos table = CertificateTableStart(size, readAt, context);
  if (table != 0) {
    // A signed archive: the signing tool appended its certificate table behind the trailer and
    // recorded it in the PE header of the image. The signature covers neither the table's size
    // nor its own length field, so whatever stands inside the table is nobody's word: only the
    // trailer right in front of it counts, and everything lies in front of that.
    // (The trailer's end is at least 8, so 0 means "none".)
    const Pos end = FindTrailerBefore(table, readAt, context, shape, trailer);
    if (end == 0) return ArchiveError::kNoTag;
    *archiveEnd = end;
    *isSigned = true;
    return ArchiveError::kNone;
  }
  // Anything behind the trailer of an unsigned file is damage.
  if (!readAt(context, size - shape.size, trailer, shape.size)) return ArchiveError::kReadFailed;
  if (!IsTag(trailer + shape.tagOffset, shape.tag)) return ArchiveError::kNoTag;
  *archiveEnd = size;
  return ArchiveError::kNone;
}

namespace format1 {

ArchiveError Locate(uint64_t fileSize, ReadAtFn readAt, void* context, ArchiveLayout* out) {
  *out = ArchiveLayout();
  out->format = Format::kOne;
  out->fileSize = fileSize;

  uint8_t trailer[kTrailerSize];
  uint64_t archiveEnd;
  const TrailerShape shape = {kTag, kTagOffset, kTrailerSize};
  const ArchiveError found =
      FindTrailer(fileSize, readAt, context, shape, trailer, &archiveEnd, &out->isSigned);
  if (found != ArchiveError::kNone) return found;
  out->archiveEnd = archiveEnd;

  // Everything lies in front of the trailer: header, then directory.
  const Pos body = Pos(archiveEnd) - kTrailerSize;
  const uint32_t h = ReadLe32(trailer + kHeaderOffsetOffset);
  out->headerOffset = h;
  if (!(kHeaderSize <= body && h <= body - kHeaderSize)) return ArchiveError::kHeaderOutside;
  if (!readAt(context, h, out->header, kHeaderSize)) return ArchiveError::kReadFailed;
  // A text that fills its field would be read one way by one reader and another way by the
  // next: the command listed would not be the command run.
  if (!HasNul(out->header + kAppNameOffset, kAppNameSize) ||
      !HasNul(out->header + kCommandLineOffset, kCommandLineSize)) {
    return ArchiveError::kHeaderTextUnterminated;
  }
  out->entryCount = ReadLe32(out->header + kEntryCountOffset);
  const uint32_t d = ReadLe32(out->header + kDirectoryLengthOffset);
  out->headerLength = kHeaderSize;
  out->directoryLength = d;
  out->directoryPackedLength = d;
  const Pos directoryOffset = Pos(h) + kHeaderSize;
  out->directoryOffset = directoryOffset;

  if (d > body - directoryOffset) return ArchiveError::kDirectoryOutside;
  if (d == 0) return ArchiveError::kDirectoryUnterminated;  // not even the closing empty entry
  out->dataOffset = directoryOffset + d;
  return ArchiveError::kNone;
}

}  // namespace format1

namespace {

// The size field: leading spaces, then at least one digit, the digits running to character
// 10; at most 2^31 - 1.
bool ParseSizeField(const uint8_t* text, uint32_t* size) {
  uint32_t i = 0;
  while (i < kSizeFieldLength && text[i] == ' ') ++i;
  if (i == kSizeFieldLength) return false;
  uint64_t v = 0;
  for (; i < kSizeFieldLength; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + uint64_t(text[i] - '0');
  }
  if (v > kMaxEntrySize) return false;
  *size = uint32_t(v);
  return true;
}

// Length of the text at position `pos` up to its NUL; false when no NUL comes before `length`.
bool TextLength(const uint8_t* directory, uint32_t length, uint32_t pos, uint32_t* textLength) {
  for (uint32_t i = pos; i < length; ++i) {
    if (directory[i] == 0) {
      *textLength = i - pos;
      return true;
    }
  }
  return false;
}

// Two names, each given as its offset in the directory and ended by its entry's NUL inside the
// directory (checked before the sort): the NUL ends the comparison.
struct NameOrder {
  const uint8_t* directory;
  uint32_t codePage;

  int operator()(uint32_t a, uint32_t b) const {
    return CompareFoldedNames(reinterpret_cast<const char*>(directory + a), ~uint32_t(0),
                              reinterpret_cast<const char*>(directory + b), ~uint32_t(0),
                              codePage);
  }
};

// The entries of two twin names that start at `earlier` < `later` in the directory, into the
// layout: each as many entry texts as end in front of it.
void NameTwins(ArchiveLayout* layout, const uint8_t* directory, uint32_t earlier, uint32_t later) {
  uint32_t entry = 0;
  for (uint32_t i = 0; i < later; ++i) {
    if (i == earlier) layout->twinEntry = entry;
    entry += directory[i] == 0;
  }
  layout->failedEntry = entry;
}

}  // namespace

uint32_t DirectoryScratchSize(uint32_t directoryLength) {
  // Every entry seen takes 13 bytes or more, also in a directory that turns out unterminated.
  return directoryLength / (kMinEntryTextLength + 1);
}

uint32_t OpenBufferSize(uint32_t directoryLength) {
  // Behind the directory, at the next multiple of 4, the check's room for its names.
  const uint32_t room = RoundUpTo4(directoryLength);
  const uint32_t words = DirectoryScratchSize(directoryLength);
  if (directoryLength > room || words > (~uint32_t(0) - room) / 4) return 0;
  return room + 4 * words;
}

namespace format1 {

ArchiveError CheckDirectory(ArchiveLayout* layout, const uint8_t* directory, uint32_t codePage,
                            uint32_t* scratch) {
  const uint32_t d = layout->directoryLength;
  // Locate put the data region in front of the trailer: what the sizes must fill.
  const Pos region = Pos(layout->archiveEnd) - kTrailerSize - Pos(layout->dataOffset);
  Pos left = region;
  bool fits = true;
  uint32_t longest = 0;
  uint32_t names = 0;
  uint32_t pos = 0;
  for (;;) {
    layout->failedEntry = names;  // the entry read; at the end, their count (none)
    if (pos >= d) return ArchiveError::kDirectoryUnterminated;
    if (directory[pos] == 0) {
      if (pos != d - 1) return ArchiveError::kDirectoryUnterminated;  // bytes behind the end
      break;
    }
    uint32_t textLength = 0;
    if (!TextLength(directory, d, pos, &textLength)) return ArchiveError::kDirectoryUnterminated;
    if (textLength < kMinEntryTextLength) return ArchiveError::kEntryTooShort;
    uint32_t size = 0;
    if (!ParseSizeField(directory + pos, &size)) return ArchiveError::kBadSizeField;
    const char* name = reinterpret_cast<const char*>(directory + pos + kNameIndex);
    const uint32_t nameLength = textLength - kNameIndex;
    if (!IsSafeEntryName(name, nameLength, codePage)) return ArchiveError::kUnsafeName;
    if (nameLength > longest) longest = nameLength;
    scratch[names++] = pos + kNameIndex;
    if (size > left) {
      fits = false;  // counted down rather than summed up, so nothing can wrap
    } else {
      left -= size;
    }
    pos += textLength + 1;
  }
  // H + 200 + D + S + 8 must be the archive's end exactly.
  if (!fits || left != 0) return ArchiveError::kSizeMismatch;
  FoldedOrder<NameOrder> order = {scratch, {directory, codePage}};
  const uint32_t twin = order.SortAndFindTwin(names);
  if (twin != names) {
    uint32_t earlier, later;
    order.TwinsAt(twin, &earlier, &later);
    NameTwins(layout, directory, earlier, later);
    return ArchiveError::kDuplicateName;
  }
  layout->packedSize = region;
  layout->unpackedSize = region;
  layout->longestNameLength = longest;
  return ArchiveError::kNone;
}

}  // namespace format1

uint32_t HeaderTextLength(const uint8_t* field, uint32_t fieldSize) {
  uint32_t n = 0;
  while (n + 1 < fieldSize && field[n] != 0) ++n;
  return n;
}

EntryReader OpenEntry(const ArchiveLayout& layout, const Entry& entry, ReadAtFn readAt,
                      void* context) {
  EntryReader reader;
  reader.readAt = readAt;
  reader.context = context;
  reader.offset = layout.dataOffset + entry.offset;
  reader.left = uint32_t(entry.size);
  return reader;
}

bool ReadEntry(EntryReader* reader, void* buf, uint32_t n, uint32_t* got) {
  const uint32_t piece = n < reader->left ? n : reader->left;
  *got = 0;
  if (piece > 0 && !reader->readAt(reader->context, reader->offset, buf, piece)) return false;
  reader->offset += piece;
  reader->left -= piece;
  *got = piece;
  return true;
}

namespace {

// The entry text at the cursor: its name (NUL-terminated in the directory), the name's length
// and the size; the cursor moves on to the next text. False at the closing empty entry.
inline bool NextText(EntryCursor* cursor, const char** name, uint32_t* nameLength,
                     uint32_t* size) {
  const uint32_t pos = cursor->position;
  if (pos >= cursor->length || cursor->directory[pos] == 0) return false;
  uint32_t textLength = 0;
  if (!TextLength(cursor->directory, cursor->length, pos, &textLength)) return false;
  if (textLength < kMinEntryTextLength) return false;
  if (!ParseSizeField(cursor->directory + pos, size)) return false;
  *name = reinterpret_cast<const char*>(cursor->directory + pos + kNameIndex);
  *nameLength = textLength - kNameIndex;
  cursor->position = pos + textLength + 1;
  return true;
}

}  // namespace

namespace format1 {

bool NextEntry(EntryCursor* cursor, Entry* entry) {
  uint32_t size = 0;
  if (!NextText(cursor, &entry->path, &entry->pathLength, &size)) return false;
  entry->kind = EntryKind::kFile;
  entry->size = size;
  entry->crc = 0;
  entry->hasCrc = false;
  entry->time = 0;
  entry->hasTime = false;
  entry->readOnly = false;
  entry->offset = cursor->offset;
  cursor->offset += size;
  return true;
}

EntryCursor FirstEntry(const ArchiveLayout& layout, const uint8_t* directory) {
  return CursorAt(Format::kOne, layout, directory);
}

ArchiveError Load(ArchiveLayout* layout, ReadAtFn readAt, void* readContext,
                  uint32_t codePage, AllocateFn allocate, void* directoryContext,
                  void* /*scratchContext*/, uint8_t** directory) {
  // Locate has checked that the directory lies inside the file and holds at least its
  // closing empty entry; the file may still be larger than the caller's memory.
  const uint32_t d = layout->directoryLength;
  const uint32_t size = OpenBufferSize(d);
  if (size == 0) return ArchiveError::kNoMemory;
  *directory = allocate(directoryContext, size);
  if (!*directory) return ArchiveError::kNoMemory;
  if (!readAt(readContext, layout->directoryOffset, *directory, d)) {
    return ArchiveError::kReadFailed;
  }
  uint32_t* room = reinterpret_cast<uint32_t*>(*directory + RoundUpTo4(d));
  return CheckDirectory(layout, *directory, codePage, room);
}

}  // namespace format1

const LayoutFormat kFormat1 = {Format::kOne, format1::Locate, format1::Load};

}  // namespace qrv
