#include "cli/commands.h"

#include "pack/platform/platform.h"
#include "pack/platform/program.h"
#include "cli/cli_texts.h"
#include "cli/open_archive.h"
#include "cli/shown.h"
#include "container/layout.h"
#include "container/writer.h"

namespace qrv {
namespace cli {
namespace {

// A text of the archive's header as this program shows it: its own text, or the escaped bytes
// of one that is no text of the code page.
struct HeaderText {
  std::string text;
  bool decoded;
};

// What the archive does when it is run: the banner's text and the command it starts, each up
// to the NUL inside its field.
void HeaderTexts(const ArchiveLayout& layout, TextCodec& codec, HeaderText texts[2]) {
  const uint32_t offsets[2] = {kAppNameOffset, kCommandLineOffset};
  const uint32_t sizes[2] = {kAppNameSize, kCommandLineSize};
  for (int i = 0; i < 2; ++i) {
    const uint8_t* field = layout.header + offsets[i];
    const std::string bytes(reinterpret_cast<const char*>(field),
                            HeaderTextLength(field, sizes[i]));
    texts[i].decoded = codec.FromArchive(bytes, &texts[i].text);
    if (!texts[i].decoded) texts[i].text = Escaped(bytes);
  }
}

// `list --json`: one object with the header's texts, where the archive starts and its entries.
void JsonListing(const OpenedArchive& archive, const HeaderText texts[2], Listing& listing) {
  auto utf8 = [](const HeaderText& t) { return t.decoded ? Utf8Of(t.text) : t.text; };
  listing += "{\"name\": " + JsonString(utf8(texts[0])) + ", \"command\": " +
             JsonString(utf8(texts[1])) + ", \"headerOffset\": " +
             std::to_string(archive.layout.headerOffset) + ", \"entries\": [";
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    if (i > 0) listing += ", ";
    listing += "{\"name\": " + JsonString(Utf8Of(archive.names[i])) +
               ", \"size\": " + std::to_string(archive.entries[i].size) + "}";
  }
  listing += "]}\n";
}

// `list`: the header's texts, where the archive starts, then one line per entry laid out as the
// directory's own entry text (size in ten columns, one space, the name).
void TextListing(const OpenedArchive& archive, const HeaderText texts[2], Listing& listing) {
  for (int i = 0; i < 2; ++i) {
    const HeaderText& t = texts[i];
    const std::string shown = t.text.empty() ? TextOf(Text::kListNone)
                                             : Quoted(t.decoded ? ListedText(t.text) : t.text);
    listing += FormatText(i == 0 ? Text::kListName : Text::kListCommand, shown.c_str());
  }
  listing += FormatText(Text::kListExtractor, unsigned(archive.layout.headerOffset));
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    listing += FormatEntryText(archive.entries[i].size, ListedText(archive.names[i])) + '\n';
  }
}

}  // namespace

int RunList(const Options& options, Console& console, bool verifyOnly) {
  if (HasFormat2Trailer(options.archive)) return RunList2(options, console, verifyOnly);
  uint32_t codePage;
  std::unique_ptr<TextCodec> codec;
  if (!ChooseCodePage(options, console, &codePage, &codec)) return kExitUsage;
  OpenedArchive archive;
  if (!OpenCheckedArchive(options.archive, codePage, *codec, &archive, console)) return kExitFailed;

  if (verifyOnly) {
    console.Out(FormatText(Text::kSound, options.archive.c_str(),
                           Files(unsigned(archive.entries.size())).c_str(),
                           Bytes(archive.layout.packedSize).c_str()));
    return kExitOk;
  }
  HeaderText texts[2];
  HeaderTexts(archive.layout, *codec, texts);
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
