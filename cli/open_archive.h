// Opening an archive as every command needs it (format 1 or 2), and the code page it is read in.
//
//   OpenedArchive archive;
//   if (int rc = OpenCheckedArchive(options, &archive, console); rc != kExitOk) return rc;
//   // archive.layout.format tells the layout; of format 1, archive.entries[i] is named
//   // archive.names[i]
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
#include "container/archive.h"
#include "container/lzma2_decoder.h"

namespace qrv {
namespace cli {

// An archive of either layout, opened and checked in full. Format 1's names are converted from
// its code page (codePage, codec); format 2's paths are UTF-8 as stored.
struct OpenedArchive {
  ArchiveFile file;
  ArchiveLayout layout = {};
  std::vector<uint8_t> directory, scratch;  // the scratch released after the check
  std::vector<Entry> entries;               // where asked for: every entry, in directory order
  std::vector<std::string> names;           // format 1: each entry's name as this program's text
  uint32_t codePage = 0;                    // format 1's
  std::unique_ptr<TextCodec> codec;
};

// A walk of the archive's entries in directory order, without a list of them.
inline EntryCursor FirstEntry(const OpenedArchive& archive) {
  return FirstEntry(archive.layout, archive.directory.data());
}

// The archive's code page and its codec; false (with the message) when neither is usable.
bool ChooseCodePage(const Options& options, Console& console, uint32_t* codePage,
                    std::unique_ptr<TextCodec>* codec);

// Opens options.archive and checks all of it, whichever layout it has: a file that ends as a
// format-2 archive does (its own trailer tag) is read as one; any other is read as format 1 in
// the code page chosen for it, every name converted exactly from that code page and checked
// again as a file-system name. Prints the reason and returns kExitUsage (no usable code page)
// or kExitFailed when the archive cannot be read, is damaged or holds a name that is no text;
// kExitOk when it opened. Format 1's entries are always listed; format 2's where listEntries
// (some 40 bytes each: of millions of entries, more than the directory itself).
int OpenCheckedArchive(const Options& options, OpenedArchive* archive, Console& console,
                       bool listEntries = true);

// The data region's CRC-32 against the header's, read once before anything is unpacked: false
// (with the message) when it differs or cannot be read.
bool DataCrcHolds(const std::string& path, OpenedArchive& archive, Console& console);

// The archive's entry stream with its buffers: a piece for stored data, or the window and the
// decoder of an LZMA2 stream (the window of StreamWindowSize, whatever the payload).
struct ArchiveStream {
  EntryStream stream;
  std::vector<uint8_t> buffer, window;
  std::unique_ptr<Lzma2Decoder> decoder;
};

// False (with the message) when the window does not fit in memory.
bool OpenArchiveStream(const std::string& path, OpenedArchive& archive, ArchiveStream* stream,
                       Console& console);

// The message of a fault of the stream at `entry` (kEntryCrc names it).
void TellStreamFault(const std::string& path, OpenedArchive& archive, ArchiveError fault,
                     const Entry& entry, Console& console);

}  // namespace cli
}  // namespace qrv
