#include "cli/open_archive.h"

#include "pack/format2_writer.h"
#include "pack/platform/platform.h"
#include "pack/platform/archive_file.h"
#include "cli/cli_texts.h"
#include "cli/shown.h"
#include <exception>

#include "container/names.h"
#include "container/open.h"

namespace qrv {
namespace cli {

bool ChooseCodePage(const Options& options, Console& console, uint32_t* codePage,
                    std::unique_ptr<TextCodec>* codec) {
  uint32_t system = DefaultCodePage();
  *codePage = options.codePage ? options.codePage : system;
  if (!CodePageSelectable() && *codePage != system) {
    console.Err(FormatText(Text::kFixedCodePage, system, *codePage));
    return false;
  }
  *codec = MakeCodec(*codePage);
  if (!*codec) {
    console.Err(FormatText(Text::kUnknownCodePage, *codePage));
    return false;
  }
  return true;
}

// Opens the archive and checks all of it, as every command needs it: the layout (trailer,
// header, directory, names, sizes), then every name converted exactly from the code page and
// checked again as a file-system name. That name is UTF-8 on the host (bytes below 0x80 are
// characters of their own there) or the system code page on Windows. Prints the reason and
// returns false when the archive cannot be read, is damaged or holds a name that is no text.
bool OpenCheckedArchive(const std::string& path, uint32_t codePage, TextCodec& codec,
                        OpenedArchive* archive, Console& console) {
  if (Status s = archive->file.Open(path); !s) {
    console.Err(WithReason(FormatText(Text::kCannotOpenArchive, path.c_str()), s));
    return false;
  }
  uint8_t* directory = nullptr;
  const ReadError e =
      OpenArchive(archive->file.size(), ArchiveFile::ReadAtCallback, &archive->file, codePage, AllocateInVector,
                  &archive->directory, &archive->layout, &directory);
  if (e == ReadError::kNoMemory) {
    // A file may be larger than this program's memory: a 32-bit program cannot hold a
    // directory of 2 GiB.
    console.Err(
        FormatText(Text::kDirectoryTooLarge, path.c_str(), archive->layout.directoryLength));
    return false;
  }
  if (e == ReadError::kReadFailed) {
    console.Err(WithReason(FormatText(Text::kCannotReadArchive, path.c_str()),
                           archive->file.lastFailure()));
    return false;
  }
  if (e != ReadError::kNone) {
    console.Err(FormatText(Text::kDamaged, path.c_str(), ReadErrorText(e)));
    return false;
  }
  const uint32_t localCodePage = CodePageSelectable() ? 65001 : codePage;
  DirectoryCursor cursor = FirstEntry(archive->layout, directory);
  EntryView entry;
  while (NextEntry(&cursor, &entry)) {
    std::string bytes(entry.name, entry.nameLength), local;
    if (!codec.FromArchive(bytes, &local)) {
      console.Err(FormatText(Text::kNotDecodable, TextOf(Text::kWhatEntryName), codePage,
                             Escaped(bytes).c_str()));
      return false;
    }
    if (!IsSafeEntryName(local.data(), uint32_t(local.size()), localCodePage)) {
      console.Err(FormatText(Text::kDamaged, path.c_str(), ReadErrorText(ReadError::kUnsafeName)));
      return false;
    }
    archive->entries.push_back(entry);
    archive->names.push_back(local);
  }
  return true;
}

bool HasFormat2Trailer(const std::string& path) {
  ArchiveFile file;
  if (!file.Open(path)) return false;
  uint8_t trailer[kTrailer2Size];
  uint64_t end;
  bool isSigned;
  const TrailerShape shape = {kTag2, kTag2Offset, kTrailer2Size};
  return FindTrailer(file.size(), ArchiveFile::ReadAtCallback, &file, shape, trailer, &end, &isSigned) ==
         ReadError::kNone;
}

bool OpenCheckedArchive2(const std::string& path, OpenedArchive2* archive, Console& console,
                         bool listEntries) {
  if (Status s = archive->file.Open(path); !s) {
    console.Err(WithReason(FormatText(Text::kCannotOpenArchive, path.c_str()), s));
    return false;
  }
  uint8_t* directory = nullptr;
  const Format2Error e =
      OpenArchive2(archive->file.size(), ArchiveFile::ReadAtCallback, &archive->file, AllocateInVector,
                   &archive->directory, &archive->scratch, &archive->layout, &directory);
  std::vector<uint8_t>().swap(archive->scratch);  // 8 bytes per entry, needed no more
  if (e == Format2Error::kNoMemory) {
    console.Err(FormatText(Text::kDirectoryTooLarge, path.c_str(), archive->layout.directoryLength));
    return false;
  }
  if (e == Format2Error::kReadFailed) {
    console.Err(WithReason(FormatText(Text::kCannotReadArchive, path.c_str()),
                           archive->file.lastFailure()));
    return false;
  }
  if (e != Format2Error::kNone) {
    console.Err(FormatText(Text::kDamaged, path.c_str(), Format2ErrorText(e)));
    return false;
  }
  if (!listEntries) return true;
  archive->entries.reserve(archive->layout.entryCount);
  Entry2Cursor cursor = FirstEntry2(archive->layout, directory);
  Entry2 entry;
  while (NextEntry2(&cursor, &entry)) archive->entries.push_back(entry);
  return true;
}

bool CheckDataCrc(const std::string& path, OpenedArchive2& archive, Console& console) {
  std::vector<uint8_t> buffer(kPieceSize * 16);
  const ArchiveError e = CheckDataCrc2(archive.layout, ArchiveFile::ReadAtCallback, &archive.file,
                                       buffer.data(), uint32_t(buffer.size()));
  if (e == ArchiveError::kNone) return true;
  Entry none = {};
  TellStreamFault(path, archive, e, none, console);
  return false;
}

constexpr uint32_t kStoredPiece = 1u << 20;

bool OpenArchiveStream(const std::string& path, OpenedArchive2& archive, ArchiveStream* s,
                       Console& console) {
  const ArchiveLayout& layout = archive.layout;
  const uint64_t windowSize = StreamWindowSize(layout);
  try {
    // Stored pieces, or the undone copies of decoded ones where there are x86 ranges.
    if (layout.x86RangeCount) {
      s->buffer.resize(kStoredPiece + kX86Held);
    } else {
      s->buffer.resize(layout.packedSize < kStoredPiece ? size_t(layout.packedSize) + 1 : kStoredPiece);
    }
    if (layout.method == kMethodLzma2) {
      s->window.resize(size_t(windowSize > 0 ? windowSize : 1));
      s->decoder.reset(new Lzma2Decoder);
    }
  } catch (const std::exception&) {
    console.Err(FormatText(Text::kWindowTooLarge, path.c_str(), unsigned(windowSize)));
    return false;
  }
  OpenStream(&s->stream, layout, ArchiveFile::ReadAtCallback, &archive.file, s->buffer.data(),
             uint32_t(s->buffer.size()));
  AttachCrc32(&s->stream);
  if (s->decoder) AttachLzma2(&s->stream, s->decoder.get(), s->window.data(), uint32_t(s->window.size()));
  return true;
}

void TellStreamFault(const std::string& path, OpenedArchive2& archive, ArchiveError fault,
                     const Entry& entry, Console& console) {
  if (fault == ArchiveError::kReadFailed) {
    console.Err(WithReason(FormatText(Text::kCannotReadArchive, path.c_str()),
                           archive.file.lastFailure()));
  } else if (fault == ArchiveError::kEntryCrc) {
    console.Err(FormatText(Text::kCrcMismatch, path.c_str(),
                           ShownUtf8(std::string(entry.path, entry.pathLength)).c_str()));
  } else {
    console.Err(FormatText(Text::kDamaged, path.c_str(), ArchiveErrorText(fault)));
  }
}

}  // namespace cli
}  // namespace qrv
