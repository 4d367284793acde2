// Every text of the command line lives in one table (cli_texts.cpp); the build's own messages
// come from BuildMessageText. Texts with conversions are printf formats; the header's limits
// (kMaxAppNameLength, kMaxCommandLineLength) are among their arguments, never in the text.
#pragma once

#include <string>

namespace qrv {
namespace cli {

enum class Text {
  kUsage,
  kVersion,
  kTryHelp,
  kUnknownCommand,
  kUnknownOption,
  kMissingValue,
  kFlagWithValue,
  kDashPath,
  kRepeatedOption,
  kMissingOption,
  kUnexpectedArgument,
  kMissingArchive,
  kMissingFolder,
  kSettingsAndOptions,
  kBadCodePage,
  kUnknownCodePage,
  kFixedCodePage,
  kNameTooLong,
  kCommandTooLong,
  kNotEncodable,
  kArgumentNotEncodable,
  kNotDecodable,
  kNoStub,
  kCannotReadStub,
  kCannotReadSettings,
  kSettingsNul,
  kSettingsEmpty,
  kCannotOpenArchive,
  kDamaged,
  kDirectoryTooLarge,
  kSound,
  kOneFile,
  kFiles,
  kOneByte,
  kBytes,
  kCannotMakeFolder,
  kCannotCreateFile,
  kPathTooLong,
  kCannotWriteFile,
  kCannotReadArchive,
  kExtracted,
  kProgress,
  kListName,
  kListCommand,
  kListExtractor,
  kListNone,
  kSkipped,
  kSkippedMore,
  kKindFolder,
  kKindLink,
  kKindSpecial,
  kWhatAppName,
  kWhatCommand,
  kWhatFolder,
  kWhatArchive,
  kWhatEntryName,
  kWhatSettingsFile,
  kWhatArchiveFile,
  kWhatTargetFolder,
  kBadVersionInfo,
  kUnknownVersionKey,
  kRepeatedVersionKey,
  kCannotReadIcon,
  kBadIcon,
  kBadIconImage,
  kVersionNotNumeric,
  kVersionTooLong,
  kCannotCustomise,
  kCannotCustomiseImage,
  kBadLevel,
  kNoStub2,
  kNoCompression,
  kNotUtf8,
  kTooLong2,
  kListFormat,
  kListFolder,
  kWindowTooLarge,
  kCrcMismatch,
  kWaitNeedsCompress,
  kListWait,
  kBadThreads,
  kBadMemory,
  kLimitNeedsCompress,
  kStubOfOtherFormat,
  kWaitNeedsCommand,
  kAdminNeedsCompress,
  kFolderIsLink,
  kAlias,
  kNoRoom,
  kBadTime,
  kCount
};

const char* TextOf(Text text);

// A table text formatted as printf does (by qrv::FormatList).
std::string FormatText(Text text, ...);

// The usage, with the two limits of the header filled in.
std::string UsageText();

}  // namespace cli
}  // namespace qrv
