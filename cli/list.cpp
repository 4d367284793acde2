// list and verify of either layout. Format 1: the header's texts, where the archive starts and
// each entry's size and name. Format 2: with each file's size, CRC-32, time of last write (UTC)
// and read-only mark (in JSON its format, method and dictionary too), and the check of every
// file's bytes.
#include "cli/commands.h"

#include <stdio.h>

#include "pack/platform/platform.h"
#include "pack/platform/program.h"
#include "cli/cli_texts.h"
#include "cli/open_archive.h"
#include "cli/shown.h"
#include "container/file_time.h"
#include "container/format2.h"
#include "container/layout.h"
#include "container/lzma2_decoder.h"
#include "container/reader.h"
#include "container/writer.h"

namespace qrv {
namespace cli {
namespace {

// A text of the archive's header as this program shows it: its own text (format 1: converted
// from the archive's code page; format 2: UTF-8 as stored), or the escaped bytes of one that is
// no text of the code page.
struct HeaderText {
  std::string text;
  bool decoded;
};

// What the archive does when it is run: the banner's text and the command it starts (format 1:
// each up to the NUL inside its field).
void HeaderTexts(const OpenedArchive& archive, HeaderText texts[2]) {
  const ArchiveLayout& layout = archive.layout;
  if (layout.format == Format::kTwo) {
    texts[0] = {std::string(reinterpret_cast<const char*>(layout.appName), layout.appNameLength),
                true};
    texts[1] = {std::string(reinterpret_cast<const char*>(layout.commandLine),
                            layout.commandLineLength),
                true};
    return;
  }
  const uint32_t offsets[2] = {kAppNameOffset, kCommandLineOffset};
  const uint32_t sizes[2] = {kAppNameSize, kCommandLineSize};
  for (int i = 0; i < 2; ++i) {
    const uint8_t* field = layout.header + offsets[i];
    const std::string bytes(reinterpret_cast<const char*>(field),
                            HeaderTextLength(field, sizes[i]));
    texts[i].decoded = archive.codec->FromArchive(bytes, &texts[i].text);
    if (!texts[i].decoded) texts[i].text = Escaped(bytes);
  }
}

// A text this program holds (a name, a header text) as a line of `list` shows it, and as JSON
// carries it (UTF-8).
std::string Listed(const OpenedArchive& archive, const std::string& text) {
  return archive.layout.format == Format::kTwo ? ListedUtf8(text) : ListedText(text);
}
std::string InUtf8(const OpenedArchive& archive, const std::string& text) {
  return archive.layout.format == Format::kTwo ? text : Utf8Of(text);
}

// Each entry in directory order, with its path as this program holds it: format 1's name
// converted from the code page (OpenedArchive::names), format 2's path UTF-8 as stored.
template <typename Fn>
void ForEachEntry(const OpenedArchive& archive, Fn fn) {
  if (archive.layout.format != Format::kTwo) {
    for (size_t i = 0; i < archive.entries.size(); ++i) fn(i, archive.entries[i], archive.names[i]);
    return;
  }
  EntryCursor cursor = FirstEntry(archive);
  for (Entry e; NextEntry(&cursor, &e);) {
    fn(size_t(cursor.index - 1), e, std::string(e.path, e.pathLength));
  }
}

// An entry's time of last write as a UTC date and time, "2024-05-01 12:00:00" (`separator`
// between the two: ' ', or 'T' for JSON's ISO 8601 form, which ends in "Z"), to the second.
std::string TimeText(uint64_t time, char separator) {
  int64_t seconds;
  uint32_t nanoseconds;
  UnixOfEntryTime(time, &seconds, &nanoseconds);
  const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t inDay = seconds - days * 86400;
  // The civil date of a day count since 1970 (proleptic Gregorian, eras of 400 years).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
  const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2);
  char text[40];
  snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld:%02lld:%02lld%s", (long long)year,
           (long long)month, (long long)day, separator, (long long)(inDay / 3600),
           (long long)(inDay / 60 % 60), (long long)(inDay % 60), separator == 'T' ? "Z" : "");
  return text;
}

const char* MethodName(uint8_t method) { return method == kMethodLzma2 ? "lzma2" : "stored"; }

// One entry through the stream, its bytes passed over: the stream checks them.
ArchiveError PassEntry(EntryStream* stream, const Entry& e) {
  ArchiveError err = BeginEntry(stream, e);
  const uint8_t* piece;
  uint32_t n = 1;
  while (err == ArchiveError::kNone && n > 0) err = NextPiece(stream, &piece, &n);
  return err;
}

// verify of format 2: the data's CRC, then every file's, in directory order; a damaged stream is told
// before a file whose CRC differs, of those the first.
int Verify2(const std::string& path, OpenedArchive& archive, Console& console) {
  if (!DataCrcHolds(path, archive, console)) return kExitFailed;
  const ArchiveLayout& layout = archive.layout;
  ArchiveStream stream;
  if (!OpenArchiveStream(path, archive, &stream, console)) return kExitFailed;
  unsigned files = 0;
  Entry e, bad = {};
  bool mismatch = false;
  ArchiveError err = ArchiveError::kNone;
  for (EntryCursor cursor = FirstEntry(archive); err == ArchiveError::kNone && NextEntry(&cursor, &e);) {
    files += e.kind == EntryKind::kFile;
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

// `list --json`: one object with the header's texts, where the archive starts and its entries;
// format 2's with its format, method, dictionary and sizes, and each entry's kind, CRC, time
// and read-only mark.
void JsonListing(const OpenedArchive& archive, const HeaderText texts[2], Listing& listing) {
  const ArchiveLayout& layout = archive.layout;
  const bool two = layout.format == Format::kTwo;
  auto utf8 = [&](const HeaderText& t) { return t.decoded ? InUtf8(archive, t.text) : t.text; };
  listing += "{";
  if (two) {
    const uint64_t dictionary =
        layout.method == kMethodLzma2 ? Lzma2DictionarySize(layout.dictionaryProperty) : 0;
    listing += "\"format\": 2, \"method\": \"" + std::string(MethodName(layout.method)) +
               "\", \"dictionary\": " + std::to_string(dictionary) +
               ", \"packedSize\": " + std::to_string(layout.packedSize) +
               ", \"directoryMethod\": \"" +
               (layout.directoryMethod == kDirectoryLzma2 ? "lzma2" : "stored") +
               "\", \"directoryPackedSize\": " + std::to_string(layout.directoryPackedLength) +
               ", \"unpackedSize\": " + std::to_string(layout.unpackedSize) + ", ";
  }
  listing += "\"name\": " + JsonString(utf8(texts[0])) + ", \"command\": " +
             JsonString(utf8(texts[1])) + ", \"headerOffset\": " +
             std::to_string(layout.headerOffset);
  if (two) listing += std::string(", \"wait\": ") + (layout.flags & kFlagWaitAndClean ? "true" : "false");
  listing += ", \"entries\": [";
  ForEachEntry(archive, [&](size_t i, const Entry& e, const std::string& path) {
    if (i > 0) listing += ", ";
    listing += "{\"name\": " + JsonString(InUtf8(archive, path));
    if (two) {
      listing += std::string(", \"kind\": \"") +
                 (e.kind == EntryKind::kFolder ? "folder" : "file") + "\"";
    }
    listing += ", \"size\": " + std::to_string(e.size);
    if (two) {
      listing += ", \"crc\": " + std::to_string(e.crc) + ", \"mtime\": \"" + TimeText(e.time, 'T') +
                 "\", \"fileTime\": " + std::to_string(e.time) +
                 ", \"readOnly\": " + (e.readOnly ? "true" : "false");
    }
    listing += "}";
  });
  listing += "]}\n";
}

// `list`: format 2's method and sizes, the header's texts, format 2's wait, where the archive
// starts, then one line per entry: format 1's laid out as the directory's own entry text (size
// in ten columns, one space, the name), format 2's with its CRC, time and read-only mark.
void TextListing(const OpenedArchive& archive, const HeaderText texts[2], Listing& listing) {
  const ArchiveLayout& layout = archive.layout;
  const bool two = layout.format == Format::kTwo;
  if (two) {
    listing += FormatText(Text::kListFormat, MethodName(layout.method),
                          (unsigned long long)layout.packedSize,
                          (unsigned long long)layout.unpackedSize);
  }
  for (int i = 0; i < 2; ++i) {
    const HeaderText& t = texts[i];
    const std::string shown = t.text.empty() ? TextOf(Text::kListNone)
                                             : Quoted(t.decoded ? Listed(archive, t.text) : t.text);
    listing += FormatText(i == 0 ? Text::kListName : Text::kListCommand, shown.c_str());
  }
  if (two && (layout.flags & kFlagWaitAndClean)) listing += TextOf(Text::kListWait);
  listing += FormatText(Text::kListExtractor, unsigned(layout.headerOffset));
  ForEachEntry(archive, [&](size_t, const Entry& e, const std::string& name) {
    const std::string path = Listed(archive, name);
    if (!two) {
      listing += FormatEntryText(e.size, path) + '\n';
      return;
    }
    const std::string time = TimeText(e.time, ' ');
    if (e.kind == EntryKind::kFolder) {
      listing += FormatText(Text::kListFolder, time.c_str(), path.c_str());
      return;
    }
    char line[40];
    snprintf(line, sizeof line, "%10llu %08X ", (unsigned long long)e.size, unsigned(e.crc));
    listing += line + time + (e.readOnly ? " R " : " - ") + path + "\n";
  });
}

}  // namespace

int RunList(const Options& options, Console& console, bool verifyOnly) {
  OpenedArchive archive;
  if (int rc = OpenCheckedArchive(options, &archive, console, false); rc != kExitOk) return rc;
  const bool two = archive.layout.format == Format::kTwo;
  if (verifyOnly && two) return Verify2(options.archive, archive, console);
  if (verifyOnly) {
    // Format 1's data has no CRC: the full check is all there is to verify.
    console.Out(FormatText(Text::kSound, options.archive.c_str(),
                           Files(unsigned(archive.entries.size())).c_str(),
                           Bytes(archive.layout.packedSize).c_str()));
    return kExitOk;
  }
  HeaderText texts[2];
  HeaderTexts(archive, texts);
  Listing listing(console);
  if (options.json) {
    JsonListing(archive, texts, listing);
  } else {
    TextListing(archive, texts, listing);
  }
  return kExitOk;
}

}  // namespace cli
}  // namespace qrv
