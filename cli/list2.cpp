// list and verify of a format-2 archive: its listing (with each file's size and CRC-32, in JSON
// its format, method and dictionary too), and the check of every file's bytes.
#include "cli/commands.h"

#include <stdio.h>

#include "pack/platform/program.h"
#include "cli/cli_texts.h"
#include "cli/open_archive.h"
#include "cli/shown.h"
#include "container/format2.h"

namespace qrv {
namespace cli {
namespace {

const char* MethodName(uint8_t method) { return method == kMethodLzma2 ? "lzma2" : "stored"; }

// One entry through the stream, its bytes passed over: the stream checks them.
ArchiveError PassEntry(EntryStream* stream, const Entry& e) {
  ArchiveError err = BeginEntry(stream, e);
  const uint8_t* piece;
  uint32_t n = 1;
  while (err == ArchiveError::kNone && n > 0) err = NextPiece(stream, &piece, &n);
  return err;
}

// verify: the data's CRC, then every file's, in directory order; a damaged stream is told
// before a file whose CRC differs, of those the first.
int Verify2(const std::string& path, OpenedArchive2& archive, Console& console) {
  if (!CheckDataCrc(path, archive, console)) return kExitFailed;
  const Layout2& layout = archive.layout;
  ArchiveStream stream;
  if (!OpenArchiveStream(path, archive, &stream, console)) return kExitFailed;
  unsigned files = 0;
  Entry e, bad = {};
  bool mismatch = false;
  ArchiveError err = ArchiveError::kNone;
  for (EntryCursor cursor = FirstEntry2(archive); err == ArchiveError::kNone && NextEntry2(&cursor, &e);) {
    files += e.kind == kKindFile;
    err = PassEntry(&stream.stream, e);
    if (err == ArchiveError::kEntryCrc && !mismatch) mismatch = true, bad = e;
    if (err == ArchiveError::kEntryCrc) err = ArchiveError::kNone;
  }
  if (err == ArchiveError::kNone) err = EndStream(&stream.stream);
  if (err == ArchiveError::kNone && mismatch) err = ArchiveError::kEntryCrc;
  if (err != ArchiveError::kNone) {
    TellStreamFault(path, archive, err, bad, console);
    return kExitFailed;
  }
  console.Out(FormatText(Text::kSound, path.c_str(), Files(files).c_str(),
                         Bytes(layout.unpackedSize).c_str()));
  return kExitOk;
}

// `list --json` of format 2.
void JsonListing2(const OpenedArchive2& archive, const std::string& name,
                  const std::string& command, Listing& listing) {
  const Layout2& layout = archive.layout;
  const uint64_t dictionary =
      layout.method == kMethodLzma2 ? DictionarySizeOf(layout.dictionaryProperty) : 0;
  listing += "{\"format\": 2, \"method\": \"" + std::string(MethodName(layout.method)) +
             "\", \"dictionary\": " + std::to_string(dictionary) +
             ", \"packedSize\": " + std::to_string(layout.packedSize) +
             ", \"directoryMethod\": \"" +
             (layout.directoryMethod == kDirectoryLzma2 ? "lzma2" : "stored") +
             "\", \"directoryPackedSize\": " + std::to_string(layout.directoryPackedLength) +
             ", \"unpackedSize\": " + std::to_string(layout.unpackedSize) +
             ", \"name\": " + JsonString(name) + ", \"command\": " + JsonString(command) +
             ", \"headerOffset\": " + std::to_string(layout.headerOffset) +
             ", \"wait\": " + (layout.flags & kFlagWaitAndClean ? "true" : "false") +
             ", \"entries\": [";
  Entry2Cursor cursor = FirstEntry2(archive);
  for (Entry2 e; NextEntry2(&cursor, &e);) {
    if (cursor.index > 1) listing += ", ";
    listing += "{\"name\": " + JsonString(std::string(e.path, e.pathLength)) + ", \"kind\": \"" +
               (e.kind == kKindFolder ? "folder" : "file") + "\", \"size\": " +
               std::to_string(e.size) + ", \"crc\": " + std::to_string(e.crc) + "}";
  }
  listing += "]}\n";
}

// `list` of format 2: the method and sizes, the header's texts, then a line per entry.
void TextListing2(const OpenedArchive2& archive, const std::string& name,
                  const std::string& command, Listing& listing) {
  const Layout2& layout = archive.layout;
  listing += FormatText(Text::kListFormat, MethodName(layout.method),
                        (unsigned long long)layout.packedSize, (unsigned long long)layout.unpackedSize);
  const std::string texts[2] = {name, command};
  for (int i = 0; i < 2; ++i) {
    const std::string shown =
        texts[i].empty() ? TextOf(Text::kListNone) : Quoted(ListedUtf8(texts[i]));
    listing += FormatText(i == 0 ? Text::kListName : Text::kListCommand, shown.c_str());
  }
  if (layout.flags & kFlagWaitAndClean) listing += TextOf(Text::kListWait);
  listing += FormatText(Text::kListExtractor, unsigned(layout.headerOffset));
  Entry2Cursor cursor = FirstEntry2(archive);
  for (Entry2 e; NextEntry2(&cursor, &e);) {
    const std::string path = ListedUtf8(std::string(e.path, e.pathLength));
    if (e.kind == kKindFolder) {
      listing += FormatText(Text::kListFolder, path.c_str());
      continue;
    }
    char line[40];
    snprintf(line, sizeof line, "%10llu %08X ", (unsigned long long)e.size, unsigned(e.crc));
    listing += line + path + "\n";
  }
}

}  // namespace

int RunList2(const Options& options, Console& console, bool verifyOnly) {
  OpenedArchive2 archive;
  if (!OpenCheckedArchive2(options.archive, &archive, console, false)) return kExitFailed;
  if (verifyOnly) return Verify2(options.archive, archive, console);
  const Layout2& layout = archive.layout;
  const std::string name(reinterpret_cast<const char*>(layout.appName), layout.appNameLength);
  const std::string command(reinterpret_cast<const char*>(layout.commandLine),
                            layout.commandLineLength);
  Listing listing(console);
  if (options.json) {
    JsonListing2(archive, name, command, listing);
  } else {
    TextListing2(archive, name, command, listing);
  }
  return kExitOk;
}

}  // namespace cli
}  // namespace qrv
