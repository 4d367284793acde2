#include "cli/cli_texts.h"

#include <stdarg.h>

#include "base/format.h"

#include "container/layout.h"

namespace qrv {
namespace cli {
namespace {

// One row of the table. The id repeats what the row's position already says, so that a row put in
// the wrong place can be noticed at lookup instead of showing another message's words.
struct Entry {
  // Must equal the row's index: the enumerators have no explicit values and so count up from 0,
  // which makes kVersion 1 and its row kTexts[1].
  Text id;
  // A printf format wherever the text goes through FormatText, so a literal percent sign is
  // doubled there: kProgress with 7 and 2048 gives a carriage return and "  7% of 2048 KiB". That
  // text has no line end, so the next one overwrites it on a terminal. Full messages carry their
  // own line end, while pieces such as "1 file" have none and can stand inside another text.
  const char* text;
};

// The order follows the enum; TextOf checks it.
constexpr Entry kTexts[] = {
    {Text::kUsage,
     "usage:\n"
     "  quorvane build --name TEXT --folder DIR --out FILE [--cmd TEXT] [--stub FILE]\n"
     "                 [--icon FILE.ico] [--version-info KEY=VALUE]... [--codepage CP]\n"
     "                 [--compress[=LEVEL] [--wait] [--admin] [--threads N] [--memory SIZE]\n"
     "                 [--mtime TIME]] [-q]\n"
     "  quorvane build SETTINGS.qrv [--stub FILE] [--icon FILE.ico]\n"
     "                 [--version-info KEY=VALUE]... [--codepage CP]\n"
     "                 [--compress[=LEVEL] [--wait] [--admin] [--threads N] [--memory SIZE]\n"
     "                 [--mtime TIME]] [-q]\n"
     "  quorvane list ARCHIVE [--codepage CP] [--json]\n"
     "  quorvane verify ARCHIVE [--codepage CP]\n"
     "  quorvane extract ARCHIVE DIR [--codepage CP] [-q]\n"
     "  quorvane -h | --help | -V | --version\n"
     "\n"
     "build packs the plain files of DIR behind the extractor image into one self-extracting\n"
     "archive; the subfolders, links and special files it leaves out are named on stderr.\n"
     "--name is the banner text (at most %u bytes), --cmd the command\n"
     "run after extraction (at most %u bytes), both counted in the archive's code page.\n"
     "--stub FILE takes the extractor image from FILE instead of the built-in one.\n"
     "--icon and --version-info give the archive its own icon (an .ico file of bitmap\n"
     "images, at most 16) and version block in place of the extractor's; the keys are\n"
     "FileDescription, ProductName, CompanyName, FileVersion, ProductVersion,\n"
     "LegalCopyright and OriginalFilename, each once. FileVersion and ProductVersion are\n"
     "one to four numbers separated by dots (1.2 is 1.2.0.0), the texts must fit the\n"
     "archive's code page (format 1 only).\n"
     "--compress writes format 2 instead: the whole tree of DIR (subfolders and empty\n"
     "folders too), UTF-8 names, CRC-32s, one solid LZMA2 stream (stored where that does not\n"
     "pay); LEVEL 0 (fastest) to 9 (smallest), 6 by default. With --wait the archive's run\n"
     "waits for the command (which it needs), returns its exit code and removes what it\n"
     "unpacked. With --admin Windows asks for an administrator before the archive runs (its\n"
     "manifest asks for requireAdministrator instead of asInvoker).\n"
     "--threads N encodes on N threads (default: every processor it may run on), --memory\n"
     "SIZE (bytes, or K, M, G) bounds what the encoders take at once (default: a quarter of\n"
     "the physical memory); neither changes a byte of the archive. Format 2 keeps each entry's\n"
     "time of last write and read-only mark; --mtime TIME (seconds since 1970, UTC; default\n"
     "SOURCE_DATE_EPOCH from the environment) clamps every time to at most TIME.\n"
     "list shows the application name, the command the archive runs and the extractor's\n"
     "size, then one line per entry (size, name) in directory order (format 2: the format,\n"
     "the method, and size, CRC, time of last write in UTC, R for read-only and path);\n"
     "--json prints the same as one JSON object.\n"
     "verify checks the whole layout (format 2: every CRC). extract unpacks either format into\n"
     "DIR and runs nothing. -q, --quiet: no progress and no line on success (errors are\n"
     "still shown).\n"
     "--codepage CP is the archive's code page (default 932); names and texts are converted\n"
     "to it from the terminal's UTF-8. The Windows program always uses the system code page.\n"
     "Options also take the form --name=TEXT; -- ends the options.\n"
     "\n"
     "exit status: 0 success, 1 failure (message on stderr), 2 bad usage.\n"},
    {Text::kVersion, "quorvane %s\n"},
    {Text::kTryHelp, "run 'quorvane --help' for the usage\n"},
    {Text::kUnknownCommand, "unknown command: %s\n"},
    {Text::kUnknownOption, "unknown option for %s: %s\n"},
    {Text::kMissingValue, "option %s needs a value\n"},
    {Text::kFlagWithValue, "option %s takes no value\n"},
    {Text::kDashPath,
     "%s cannot be '-': give a path (standard input and output are not supported)\n"},
    {Text::kRepeatedOption, "option %s is given twice\n"},
    {Text::kMissingOption, "build needs %s (or a settings file)\n"},
    {Text::kUnexpectedArgument, "unexpected argument: %s\n"},
    {Text::kMissingArchive, "%s needs the archive's path\n"},
    {Text::kMissingFolder, "extract needs the folder to unpack into\n"},
    {Text::kSettingsAndOptions, "a settings file and %s cannot be given together\n"},
    {Text::kBadCodePage, "not a code page number: %s\n"},
    {Text::kUnknownCodePage, "code page %u cannot be converted to or from UTF-8 here\n"},
    {Text::kFixedCodePage,
     "this program uses the system code page (%u); code page %u cannot be chosen\n"},
    {Text::kNameTooLong,
     "the application name is %u bytes long in code page %u; at most %u bytes fit\n"},
    {Text::kCommandTooLong,
     "the command line is %u bytes long in code page %u; at most %u bytes fit\n"},
    {Text::kNotEncodable, "%s cannot be written in code page %u: %s\n"},
    {Text::kArgumentNotEncodable, "%s: %s cannot be written in code page %u\n"},
    {Text::kNotDecodable, "%s is not valid text in code page %u: %s\n"},
    {Text::kNoStub,
     "no extractor image is available in this program; give one with --stub FILE\n"},
    {Text::kCannotReadStub, "cannot read the extractor image: %s\n"},
    {Text::kCannotReadSettings, "cannot read the settings file: %s\n"},
    {Text::kSettingsNul, "%s, line %u: a value of the settings file holds a NUL byte\n"},
    {Text::kSettingsEmpty, "%s holds no settings: it is empty or nothing but line ends\n"},
    {Text::kCannotOpenArchive, "cannot open the archive: %s\n"},
    {Text::kDamaged, "%s: damaged archive: %s\n"},
    {Text::kDirectoryTooLarge, "%s: the directory of %u bytes does not fit in memory\n"},
    {Text::kSound, "%s: sound archive: %s, %s of data\n"},
    {Text::kOneFile, "1 file"},
    {Text::kFiles, "%u files"},
    {Text::kOneByte, "1 byte"},
    {Text::kBytes, "%llu bytes"},
    {Text::kCannotMakeFolder, "cannot create the folder: %s\n"},
    {Text::kCannotCreateFile, "cannot create the file: %s\n"},
    {Text::kPathTooLong, "the file's path is too long for this system: %s\n"},
    {Text::kCannotWriteFile, "cannot write the file: %s\n"},
    {Text::kCannotReadArchive, "cannot read the archive: %s\n"},
    {Text::kExtracted, "%s extracted into %s\n"},
    {Text::kProgress, "\r%3u%% of %llu KiB"},
    {Text::kListName, "name:      %s\n"},
    {Text::kListCommand, "command:   %s\n"},
    {Text::kListExtractor, "extractor: %u bytes (the header's offset)\n"},
    {Text::kListNone, "(none)"},
    {Text::kSkipped, "left out: %s (%s)\n"},
    {Text::kSkippedMore, "left out: %u more\n"},
    {Text::kKindFolder, "a folder"},
    {Text::kKindLink, "a link"},
    {Text::kKindSpecial, "a special file"},
    {Text::kWhatAppName, "the application name"},
    {Text::kWhatCommand, "the command line"},
    {Text::kWhatFolder, "the source folder"},
    {Text::kWhatArchive, "the archive path"},
    {Text::kWhatEntryName, "the entry name"},
    {Text::kWhatSettingsFile, "the settings file"},
    {Text::kWhatArchiveFile, "the archive"},
    {Text::kWhatTargetFolder, "the folder to unpack into"},
    {Text::kBadVersionInfo, "--version-info needs KEY=VALUE: %s\n"},
    {Text::kUnknownVersionKey,
     "unknown version key: %s (the keys: FileDescription, ProductName, CompanyName,\n"
     "FileVersion, ProductVersion, LegalCopyright, OriginalFilename)\n"},
    {Text::kRepeatedVersionKey, "version key %s is given twice\n"},
    {Text::kCannotReadIcon, "cannot read the icon file: %s\n"},
    {Text::kBadIcon, "%s: not a usable icon file: %s\n"},
    {Text::kBadIconImage, "%s: image %u of the icon file: %s\n"},
    {Text::kVersionNotNumeric,
     "%s must be one to four numbers from 0 to 65535 separated by dots, such as 1.2.3.4: %s\n"},
    {Text::kVersionTooLong, "the version texts do not fit in a version block of 65535 bytes\n"},
    {Text::kCannotCustomise, "the extractor image cannot take the icon and version block: %s\n"},
    {Text::kCannotCustomiseImage,
     "the extractor image cannot take image %u of the icon file: %s\n"},
    {Text::kBadLevel, "--compress takes a level from 0 to 9: %s\n"},
    {Text::kNoStub2,
     "no format-2 extractor image is available in this program; give one with --stub FILE\n"},
    {Text::kNoCompression, "--compress is not available in this program yet\n"},
    {Text::kNotUtf8, "%s is not valid UTF-8: %s\n"},
    {Text::kTooLong2, "%s is %u bytes long in UTF-8; at most %u bytes fit\n"},
    {Text::kListFormat, "format:    2, %s, %llu bytes packed from %llu\n"},
    {Text::kListFolder, "    folder          %s - %s/\n"},
    {Text::kWindowTooLarge, "%s: the window of %u bytes to unpack it does not fit in memory\n"},
    {Text::kCrcMismatch, "%s: damaged archive: %s: CRC mismatch\n"},
    {Text::kWaitNeedsCompress, "--wait needs --compress: only a format-2 archive can wait\n"},
    {Text::kListWait, "wait:      yes: the extractor waits for the command, returns its exit code and removes what it unpacked\n"},
    {Text::kBadThreads, "--threads takes a number from 1 to %u: %s\n"},
    {Text::kBadMemory, "--memory takes a size in bytes, or in K, M or G (1024, 1024^2, 1024^3 bytes) such as 512M: %s\n"},
    {Text::kLimitNeedsCompress, "%s needs --compress: only a format-2 build compresses\n"},
    {Text::kStubOfOtherFormat,
     "%s is the extractor of format %u, which cannot read the format-%u archive this build "
     "writes: give %s with --stub, or leave --stub out\n"},
    {Text::kWaitNeedsCommand,
     "--wait needs a command: an archive that waits must have a command to wait for\n"},
    {Text::kAdminNeedsCompress,
     "--admin needs --compress: only the format-2 extractor carries a manifest\n"},
    {Text::kFolderIsLink,
     "cannot unpack into %s: it is a link, a junction or a mounted volume, not a folder of its own\n"},
    {Text::kAlias,
     "%s: damaged archive: %s: the file system takes this name for another entry's file or "
     "folder\n"},
    {Text::kNoRoom, "not enough free space to unpack into %s: %s of files, %s free\n"},
    {Text::kBadTime, "%s takes a time in seconds since 1970-01-01 00:00 UTC such as 1700000000: %s\n"},
};
// The array takes its length from its rows, and kCount, being last in the enum, equals the number
// of ids before it. An id added without a row, or a row without an id, therefore stops the build.
// Two rows swapped keep the count right and pass here; only the id comparison in TextOf notices
// them.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == size_t(Text::kCount), "one text per id");

}  // namespace

// Returns the raw table text, with conversions and doubled percent signs still in it. The pointer
// is to a string literal, so it stays valid for the whole run and is not to be freed.
const char* TextOf(Text text) {
  // The index is not range-checked: kCount is one past the last row and must not be passed.
  const Entry& e = kTexts[size_t(text)];
  // A misplaced row yields an empty text rather than a wrong one. This also matters for
  // formatting, since another row's format could expect different arguments from those the caller
  // passed. If the rows of kOneByte and kBytes were swapped, both ids would give "" and all others
  // would still work.
  return e.id == text ? e.text : "";
}

// The format comes from the table alone, so text from the user, such as a file name with a percent
// sign in it, is only ever an argument and is not read as a format. The compiler cannot match the
// arguments to the row: %u needs an unsigned, %llu an unsigned long long, and %s a C string, so a
// std::string has to be passed by c_str(). For example, kVersion with "1.0" gives "quorvane 1.0"
// and a line end.
std::string FormatText(Text text, ...) {
  va_list args;
  va_start(args, text);
  // The result is kept in a local so that va_end runs after the arguments are read and before the
  // return, as every va_start requires.
  std::string out = FormatList(TextOf(text), args);
  va_end(args);
  return out;
}

std::string UsageText() {
  // The order matters: the first %u in the usage is the limit for --name, the second the one for
  // --cmd. The casts give the variadic call exactly the type %u reads, whatever integer type the
  // constants have. Another number added to the usage text needs its argument here, in the same
  // position.
  return FormatText(Text::kUsage, unsigned(kMaxAppNameLength), unsigned(kMaxCommandLineLength));
}

}  // namespace cli
}  // namespace qrv
