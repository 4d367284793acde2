#include "cli/open_archive.h"

#include <exception>

#include "pack/platform/platform.h"
#include "cli/cli_platform.h"
#include "cli/cli_texts.h"
#include "cli/shown.h"
#include "container/names.h"
#include "container/open.h"

namespace qrv {
namespace cli {
namespace {

bool ReadAtInput(void* context, uint64_t offset, void* buffer, uint32_t n) {
  return static_cast<InputFile*>(context)->ReadAt(offset, buffer, n);
}

// The directory's buffer: the vector (the context) resized to it; none when it cannot be had.
uint8_t* AllocateDirectory(void* context, uint32_t length) {
  std::vector<uint8_t>& buffer = *static_cast<std::vector<uint8_t>*>(context);
  try {
    buffer.resize(length);
  } catch (const std::exception&) {
    return nullptr;
  }
  return buffer.data();
}

}  // namespace

// The archive's code page and its codec; false (with the message) when neither is usable.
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
  if (!archive->file.Open(path)) {
    console.Err(WithReason(FormatText(Text::kCannotOpenArchive, path.c_str())));
    return false;
  }
  uint8_t* directory = nullptr;
  const ReadError e =
      OpenArchive(archive->file.size(), ReadAtInput, &archive->file, codePage, AllocateDirectory,
                  &archive->directory, &archive->layout, &directory);
  if (e == ReadError::kNoMemory) {
    // A file may be larger than this program's memory: a 32-bit program cannot hold a
    // directory of 2 GiB.
    console.Err(
        FormatText(Text::kDirectoryTooLarge, path.c_str(), archive->layout.directoryLength));
    return false;
  }
  if (e == ReadError::kReadFailed) {
    console.Err(WithReason(FormatText(Text::kCannotReadArchive, path.c_str())));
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

}  // namespace cli
}  // namespace qrv
