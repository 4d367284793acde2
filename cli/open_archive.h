// Opening an archive as every command needs it (format 1 or 2), and the code page it is read in.
//
//   uint32_t codePage; std::unique_ptr<TextCodec> codec;
//   if (!ChooseCodePage(options, console, &codePage, &codec)) return kExitUsage;
//   OpenedArchive archive;
//   if (!OpenCheckedArchive(options.archive, codePage, *codec, &archive, console)) return
//   kExitFailed;
//   // archive.entries[i] is named archive.names[i]
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "pack/platform/platform.h"
#include "cli/cli.h"
#include "pack/platform/archive_file.h"
#include "pack/platform/program.h"
#include "container/entry_stream.h"
#include "container/format2.h"
#include "container/lzma2_decoder.h"
#include "container/reader.h"

namespace qrv {
namespace cli {

struct OpenedArchive {
  ArchiveFile file;
  ArchiveLayout layout = {};
  std::vector<uint8_t> directory;
  std::vector<EntryView> entries;
  std::vector<std::string> names;  // each entry's name as this program's text
};

struct OpenedArchive2 {
  ArchiveFile file;
  Layout2 layout = {};
  std::vector<uint8_t> directory, scratch;  // the scratch released after the check
  std::vector<Entry2> entries;              // where asked for: every entry, in directory order
};

// A walk of the archive's entries in directory order, without a list of them.
inline Entry2Cursor FirstEntry2(const OpenedArchive2& archive) {
  return FirstEntry2(archive.layout, archive.directory.data());
}

// The archive's code page and its codec; false (with the message) when neither is usable.
bool ChooseCodePage(const Options& options, Console& console, uint32_t* codePage,
                    std::unique_ptr<TextCodec>* codec);

// Opens the archive and checks all of it: the layout (trailer, header, directory, names,
// sizes), then every name converted exactly from the code page and checked again as a
// file-system name. Prints the reason and returns false when the archive cannot be read, is
// damaged or holds a name that is no text.
bool OpenCheckedArchive(const std::string& path, uint32_t codePage, TextCodec& codec,
                        OpenedArchive* archive, Console& console);

// Whether the file ends as a format-2 archive does (its own trailer tag): then every command
// reads it as one.
bool HasFormat2Trailer(const std::string& path);

// Opens a format-2 archive and runs its one full check; prints the reason and returns false
// when it cannot be read or is damaged. With listEntries, archive->entries holds every entry
// (some 40 bytes each: of millions of entries, more than the directory itself).
bool OpenCheckedArchive2(const std::string& path, OpenedArchive2* archive, Console& console,
                         bool listEntries = true);

// The data region's CRC-32 against the header's, read once before anything is unpacked: false
// (with the message) when it differs or cannot be read.
bool CheckDataCrc(const std::string& path, OpenedArchive2& archive, Console& console);

// The archive's entry stream with its buffers: a piece for stored data, or the window and the
// decoder of an LZMA2 stream (the window of StreamWindowSize, whatever the payload).
struct ArchiveStream {
  EntryStream stream;
  std::vector<uint8_t> buffer, window;
  std::unique_ptr<Lzma2Decoder> decoder;
};

// False (with the message) when the window does not fit in memory.
bool OpenArchiveStream(const std::string& path, OpenedArchive2& archive, ArchiveStream* stream,
                       Console& console);

// The message of a fault of the stream at `entry` (kEntryCrc names it).
void TellStreamFault(const std::string& path, OpenedArchive2& archive, ArchiveError fault,
                     const Entry& entry, Console& console);

}  // namespace cli
}  // namespace qrv
