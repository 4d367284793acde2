// list and verify of a format-2 archive: its listing (with each file's size and CRC-32, in JSON
// its format, method and dictionary too), and the check of every file's bytes.
#include "cli/commands.h"

#include <stdio.h>

#include "pack/platform/program.h"
#include "cli/cli_texts.h"
#include "cli/open_archive.h"
#include "cli/shown.h"
#include "container/crc32.h"
#include "container/format2.h"
#include "cli/unpack2.h"

namespace qrv {
namespace cli {
namespace {

const char* MethodName(uint8_t method) { return method == kMethodLzma2 ? "lzma2" : "stored"; }

// The CRC-32 of every file against the directory's; the first that differs is kept. The files
// end in directory order: the entries are read as they come.
class CrcCheck : public FileSink {
 public:
  explicit CrcCheck(const OpenedArchive2& archive) : cursor_(FirstEntry2(archive)) {}
  bool Begin(size_t) override { return true; }
  bool Bytes(const uint8_t*, uint32_t) override { return true; }
  bool End(size_t entry, uint32_t crc) override {
    while (cursor_.index <= entry && NextEntry2(&cursor_, &at_)) {}
    if (!bad_ && crc != at_.crc) bad_ = true, badPath_.assign(at_.path, at_.pathLength);
    return true;
  }
  const std::string* FirstMismatch() const { return bad_ ? &badPath_ : nullptr; }

 private:
  Entry2Cursor cursor_;
  Entry2 at_ = {};
  bool bad_ = false;
  std::string badPath_;
};

// verify: the data's CRC, then every file's, in directory order.
int Verify2(const std::string& path, OpenedArchive2& archive, Console& console) {
  if (!CheckDataCrc(path, archive, console)) return kExitFailed;
  const Layout2& layout = archive.layout;
  CrcCheck crcs(archive);
  Status status;
  const UnpackFault fault = UnpackFiles2(archive, crcs, &status);
  if (fault != UnpackFault::kNone) {
    TellUnpackFault(path, layout, fault, status, console);
    return kExitFailed;
  }
  if (const std::string* bad = crcs.FirstMismatch()) {
    console.Err(FormatText(Text::kCrcMismatch, path.c_str(), ShownUtf8(*bad).c_str()));
    return kExitFailed;
  }
  unsigned files = 0;
  Entry2Cursor cursor = FirstEntry2(archive);
  for (Entry2 e; NextEntry2(&cursor, &e);) files += e.kind == kKindFile;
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
