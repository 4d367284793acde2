#include "cli/open_archive.h"

#include "pack/format2_writer.h"
#include "pack/platform/platform.h"
#include "pack/platform/archive_file.h"
#include "cli/cli_texts.h"
#include "cli/shown.h"
#include <exception>

#include "container/names.h"
#include "container/format2.h"
#include "container/reader.h"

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

namespace {

// The message of a fault of the one full check.
void TellOpenFault(const std::string& path, OpenedArchive& archive, ArchiveError e,
                   Console& console) {
  if (e == ArchiveError::kNoMemory) {
    // A file may be larger than this program's memory: a 32-bit program cannot hold a
    // directory of 2 GiB.
    console.Err(FormatText(Text::kDirectoryTooLarge, path.c_str(), archive.layout.directoryLength));
  } else if (e == ArchiveError::kReadFailed) {
    console.Err(WithReason(FormatText(Text::kCannotReadArchive, path.c_str()),
                           archive.file.lastFailure()));
  } else {
    console.Err(FormatText(Text::kDamaged, path.c_str(), ArchiveErrorText(e)));
  }
}

// Whether the opened file ends as a format-2 archive does (its own trailer tag): then every
// command reads it as one, whatever else is wrong with it.
bool EndsAsFormat2(ArchiveFile& file) {
  uint8_t trailer[kTrailer2Size];
  uint64_t end;
  bool isSigned;
  const TrailerShape shape = {kTag2, kTag2Offset, kTrailer2Size};
  return FindTrailer(file.size(), ArchiveFile::ReadAtCallback, &file, shape, trailer, &end,
                     &isSigned) == ArchiveError::kNone;
}

// The one full check of the given layout; false (with the message) when it fails.
bool CheckLayout(const LayoutFormat& format, const std::string& path, uint32_t codePage,
                 OpenedArchive* archive, Console& console) {
  const LayoutFormat* formats[] = {&format};
  uint8_t* directory = nullptr;
  const ArchiveError e =
      OpenArchive(formats, 1, archive->file.size(), ArchiveFile::ReadAtCallback, &archive->file,
                  codePage, AllocateInVector, &archive->directory, &archive->scratch,
                  &archive->layout, &directory);
  std::vector<uint8_t>().swap(archive->scratch);  // 8 bytes per entry, needed no more
  if (e == ArchiveError::kNone) return true;
  TellOpenFault(path, *archive, e, console);
  return false;
}

// Format 1's names, each converted exactly from the code page and checked again as a
// file-system name. That name is UTF-8 on the host (bytes below 0x80 are characters of their
// own there) or the system code page on Windows.
bool ListNames1(const std::string& path, OpenedArchive* archive, Console& console) {
  const uint32_t localCodePage = CodePageSelectable() ? 65001 : archive->codePage;
  EntryCursor cursor = FirstEntry(*archive);
  Entry entry;
  while (NextEntry(&cursor, &entry)) {
    std::string bytes(entry.path, entry.pathLength), local;
    if (!archive->codec->FromArchive(bytes, &local)) {
      console.Err(FormatText(Text::kNotDecodable, TextOf(Text::kWhatEntryName),
                             archive->codePage, Escaped(bytes).c_str()));
      return false;
    }
    if (!IsSafeEntryName(local.data(), uint32_t(local.size()), localCodePage)) {
      console.Err(FormatText(Text::kDamaged, path.c_str(), ArchiveErrorText(ArchiveError::kUnsafeName)));
      return false;
    }
    archive->entries.push_back(entry);
    archive->names.push_back(local);
  }
  return true;
}

}  // namespace

// The dispatch by trailer: format 2's is looked for first; only an archive without one needs
// a code page, chosen before the file's faults are told.
int OpenCheckedArchive(const Options& options, OpenedArchive* archive, Console& console,
                       bool listEntries) {
  const std::string& path = options.archive;
  const Status opened = archive->file.Open(path);
  if (opened && EndsAsFormat2(archive->file)) {
    if (!CheckLayout(kFormat2, path, 0, archive, console)) return kExitFailed;
    if (!listEntries) return kExitOk;
    archive->entries.reserve(archive->layout.entryCount);
    EntryCursor cursor = FirstEntry(*archive);
    for (Entry entry; NextEntry(&cursor, &entry);) archive->entries.push_back(entry);
    return kExitOk;
  }
  if (!ChooseCodePage(options, console, &archive->codePage, &archive->codec)) return kExitUsage;
  if (!opened) {
    console.Err(WithReason(FormatText(Text::kCannotOpenArchive, path.c_str()), opened));
    return kExitFailed;
  }
  if (!CheckLayout(kFormat1, path, archive->codePage, archive, console)) return kExitFailed;
  return ListNames1(path, archive, console) ? kExitOk : kExitFailed;
}

bool DataCrcHolds(const std::string& path, OpenedArchive& archive, Console& console) {
  std::vector<uint8_t> buffer(kPieceSize * 16);
  const ArchiveError e = CheckDataCrc(archive.layout, ArchiveFile::ReadAtCallback, &archive.file,
                                       buffer.data(), uint32_t(buffer.size()));
  if (e == ArchiveError::kNone) return true;
  Entry none = {};
  TellStreamFault(path, archive, e, none, console);
  return false;
}

constexpr uint32_t kStoredPiece = 1u << 20;

bool OpenArchiveStream(const std::string& path, OpenedArchive& archive, ArchiveStream* s,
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

void TellStreamFault(const std::string& path, OpenedArchive& archive, ArchiveError fault,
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
