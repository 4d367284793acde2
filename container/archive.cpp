// The texts of ArchiveError, looked up by the error's name, and the walk of either layout's
// entries. No C or C++ library calls.
#include "container/archive.h"

#include "container/format2.h"
#include "container/reader.h"


namespace qrv {

namespace {

// Pairs an error with its text, so that a row is found by the value it holds and not by its place
// in the table.
struct ErrorText {
  ArchiveError error;
  // A string literal in each row, so it lives as long as the program and nobody releases it.
  const char* text;
};

// Rows may stand in any order, since the lookup compares values. An enumerator added to
// ArchiveError without a row here still compiles, but reads as "unknown error", so the two lists
// have to grow together.
const ErrorText kErrorTexts[] = {
    {ArchiveError::kNone, "no error"},
    {ArchiveError::kReadFailed, "the file could not be read"},
    {ArchiveError::kTooShort, "the file is too short to be an archive"},
    {ArchiveError::kNoTag, "no archive trailer at the end of the file"},
    {ArchiveError::kHeaderOutside, "header lies outside the file"},
    {ArchiveError::kDirectoryOutside, "directory extends past the end of the file"},
    {ArchiveError::kUnsafeName, "directory entry has an unsafe file name"},
    {ArchiveError::kNoMemory, "no memory for the directory"},
    {ArchiveError::kHeaderTextUnterminated, "header's name or command line has no NUL inside its field"},
    {ArchiveError::kDirectoryUnterminated, "directory does not end with its empty entry at its stated length"},
    {ArchiveError::kEntryTooShort, "directory entry is shorter than 12 bytes"},
    {ArchiveError::kBadSizeField, "directory entry has a bad size field"},
    {ArchiveError::kSizeMismatch, "file sizes do not add up to the data region"},
    {ArchiveError::kDuplicateName, "two directory entries have names that Windows takes for one"},
    {ArchiveError::kBadVersion, "unknown format version"},
    {ArchiveError::kBadMethod, "unknown compression method"},
    {ArchiveError::kBadDictionary, "bad dictionary size"},
    {ArchiveError::kUnknownFlags, "unknown flags in the header"},
    {ArchiveError::kBadHeaderText, "application name or command line is too long or not UTF-8"},
    {ArchiveError::kLayoutMismatch, "header, directory and data do not fill the archive"},
    {ArchiveError::kMetaCrc, "header or directory is damaged (CRC mismatch)"},
    {ArchiveError::kBadEntry, "directory entry is damaged"},
    {ArchiveError::kBadPath, "directory entry has a bad path"},
    {ArchiveError::kDuplicatePath, "two entries name the same path"},
    {ArchiveError::kNoParent, "an entry's folder is not listed before it"},
    {ArchiveError::kBadFolder, "a folder entry has a size, a CRC or an attribute"},
    {ArchiveError::kTotalMismatch, "file sizes do not add up to the unpacked size"},
    {ArchiveError::kDataCrc, "the data is damaged (CRC mismatch)"},
    {ArchiveError::kBadDirectoryMethod, "unknown directory method, or its lengths do not fit it"},
    {ArchiveError::kBadDirectoryStream, "the compressed directory is damaged"},
    {ArchiveError::kBadDataStream, "the compressed data does not end at its packed size"},
    {ArchiveError::kBadX86Ranges, "the table of x86 filter ranges is damaged"},
    {ArchiveError::kEntryCrc, "an entry's bytes do not match its CRC"},
    {ArchiveError::kStreamDamaged, "the compressed data does not decode to the files"},
    {ArchiveError::kOutOfOrder, "an entry was asked for after the stream had passed it"},
};

}  // namespace

// Scans the table from the top: kTooShort, for one, is found at the third row. The result is never
// null and stays valid after the call. The scan is linear, which suits a text fetched once per
// failure.
const char* ArchiveErrorText(ArchiveError error) {
  for (const ErrorText& e : kErrorTexts) {
    // The first match wins, so a second row for the same error would never be reached.
    if (e.error == error) return e.text;
  }
  // Reached by a value without a row, such as a number cast to ArchiveError.
  return "unknown error";
}

// The cursor keeps the directory pointer and does not copy the bytes, so the buffer must outlive
// the walk and the paths of its entries.
EntryCursor FirstEntry(const ArchiveLayout& layout, const uint8_t* directory) {
  // Any format but kTwo goes to format 1, a zeroed one included, so the layout must have been
  // filled first.
  return layout.format == Format::kTwo ? format2::FirstEntry(layout, directory)
                                       : format1::FirstEntry(layout, directory);
}

// Chooses by the format that CursorAt stored in the cursor, so the layout is not needed again
// after FirstEntry. A cursor not made there has no valid format or directory to walk.
bool NextEntry(EntryCursor* cursor, Entry* entry) {
  return cursor->format == Format::kTwo ? format2::NextEntry(cursor, entry)
                                        : format1::NextEntry(cursor, entry);
}

}  // namespace qrv
