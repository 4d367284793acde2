#include "cli/cli.h"

#include <stdio.h>

#include <exception>
#include <memory>
#ifdef QRV_HAVE_FORMAT2_BUILD
#endif

#include "pack/build2.h"
#include "pack/platform/platform.h"
#include "pack/resources.h"
#include "pack/settings_file.h"
#include "pack/platform/archive_file.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/pool.h"
#include "pack/platform/program.h"
#include "cli/cli_texts.h"
#include "cli/extract.h"
#include "container/layout.h"
#include "container/names.h"
#include "container/open.h"
#include "container/reader.h"
#include "container/crc32.h"
#include "container/lzma2_decoder.h"
#include "container/format2.h"
#include "container/utf.h"

namespace qrv {
namespace cli {
namespace {

// ---- arguments ------------------------------------------------------------------------------

struct CommandName {
  const char* name;
  Command command;
};
constexpr CommandName kCommands[] = {
    {"build", Command::kBuild},   {"list", Command::kList},       {"verify", Command::kVerify},
    {"extract", Command::kExtract}, {"help", Command::kHelp},     {"--help", Command::kHelp},
    {"-h", Command::kHelp},       {"--version", Command::kVersion}, {"-V", Command::kVersion},
};

bool ParseCodePage(const std::string& text, uint32_t* codePage) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint32_t(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *codePage = value;
  return true;
}

// The value slots of one command's options. An option with a list takes any number of values,
// each appended to it.
struct OptionSlot {
  const char* name;
  std::string* value;
  bool* given;
  std::vector<std::string>* list = nullptr;
};

// The options of one command that take no value.
struct FlagSlot {
  const char* name;
  const char* shortName;  // null: none
  bool* value;
};

// A failure the system reported: the message (which names its file) with the system's reason
// after it.
std::string WithReason(std::string message, const Status& status) {
  const std::string& reason = status.text();
  if (reason.empty()) return message;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  return message + ": " + reason + "\n";
}

// ---- archives -------------------------------------------------------------------------------


struct OpenedArchive {
  ArchiveFile file;
  ArchiveLayout layout = {};
  std::vector<uint8_t> directory;
  std::vector<EntryView> entries;
  std::vector<std::string> names;  // each entry's name as this program's text
};

// Bytes that are not text of the program's encoding, shown as \xNN.
// `text` with every byte for which formatOf gives a printf format written in that format.
std::string EscapeBytes(const std::string& text, const char* (*formatOf)(unsigned char)) {
  std::string out;
  for (unsigned char c : text) {
    const char* format = formatOf(c);
    if (format) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, format, c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Escaped(const std::string& bytes) {
  return EscapeBytes(bytes, [](unsigned char c) {
    return IsControl(c) || c >= 0x80 || c == '\\' ? "\\x%02X" : nullptr;
  });
}

// Opens the archive and checks all of it, as every command needs it: the layout (trailer,
// header, directory, names, sizes), then every name converted exactly from the code page and
// checked again as a file-system name. That name is UTF-8 on the host (bytes below 0x80 are
// characters of their own there) or the system code page on Windows. Prints the reason and
// returns false when the archive cannot be read, is damaged or holds a name that is no text.
bool OpenArchive(const std::string& path, uint32_t codePage, TextCodec& codec,
                 OpenedArchive* archive, Console& console) {
  if (Status s = archive->file.Open(path); !s) {
    console.Err(WithReason(Format(Text::kCannotOpenArchive, path.c_str()), s));
    return false;
  }
  uint8_t* directory = nullptr;
  const ReadError e = qrv::OpenArchive(archive->file.size(), ArchiveFile::ReadAtCallback,
                                       &archive->file, codePage, AllocateInVector,
                                       &archive->directory, &archive->layout,
                                       &directory);
  if (e == ReadError::kNoMemory) {
    // A file may be larger than this program's memory: a 32-bit program cannot hold a
    // directory of 2 GiB.
    console.Err(Format(Text::kDirectoryTooLarge, path.c_str(), archive->layout.directoryLength));
    return false;
  }
  if (e == ReadError::kReadFailed) {
    console.Err(WithReason(Format(Text::kCannotReadArchive, path.c_str()), archive->file.lastFailure()));
    return false;
  }
  if (e != ReadError::kNone) {
    console.Err(Format(Text::kDamaged, path.c_str(), ReadErrorText(e)));
    return false;
  }
  const uint32_t localCodePage = CodePageSelectable() ? 65001 : codePage;
  DirectoryCursor cursor = FirstEntry(archive->layout, directory);
  EntryView entry;
  while (NextEntry(&cursor, &entry)) {
    std::string bytes(entry.name, entry.nameLength), local;
    if (!codec.FromArchive(bytes, &local)) {
      console.Err(Format(Text::kNotDecodable, TextOf(Text::kWhatEntryName), codePage,
                         Escaped(bytes).c_str()));
      return false;
    }
    if (!IsSafeEntryName(local.data(), uint32_t(local.size()), localCodePage)) {
      console.Err(Format(Text::kDamaged, path.c_str(), ReadErrorText(ReadError::kUnsafeName)));
      return false;
    }
    archive->entries.push_back(entry);
    archive->names.push_back(local);
  }
  return true;
}

// "1 file" / "2 files", "1 byte" / "0 bytes".
std::string Files(unsigned n) { return n == 1 ? TextOf(Text::kOneFile) : Format(Text::kFiles, n); }
std::string Bytes(uint64_t n) {
  return n == 1 ? TextOf(Text::kOneByte) : Format(Text::kBytes, (unsigned long long)n);
}

// ---- what a build reports on the way -------------------------------------------------------

constexpr uint32_t kProgressFiles = 1000;
constexpr uint64_t kProgressBytes = 64ull << 20;
constexpr unsigned kSkippedNamed = 20;  // entries left out named one by one; then their count

// The entries the build leaves out, on stderr (the first 20 by name, then how many more), and
// the progress of a large build when stderr is a terminal.
class BuildReport : public ProgressObserver {
 public:
  BuildReport(Console& console, bool showProgress)
      : console_(console), showProgress_(showProgress) {}
  void Skipped(const std::string& diskName, ItemKind kind) override {
    if (++skipped_ > kSkippedNamed) return;
    const Text what = kind == ItemKind::kFolder ? Text::kKindFolder
                      : kind == ItemKind::kLink ? Text::kKindLink
                                                : Text::kKindSpecial;
    // The build lists the source folder as its working directory.
    console_.Err(Format(Text::kSkipped, AbsolutePath(diskName).c_str(), TextOf(what)));
  }
  void Listed(uint32_t files, uint64_t bytes) override {
    CountTheRest();
    total_ = bytes;
    active_ = showProgress_ && (files >= kProgressFiles || bytes >= kProgressBytes);
  }
  void Copied(uint64_t bytesSoFar) override {
    if (!active_) return;
    unsigned percent = total_ ? unsigned(bytesSoFar * 100 / total_) : 100;
    if (percent == shown_) return;
    shown_ = percent;
    console_.Err(Format(Text::kProgress, percent, (unsigned long long)((total_ + 1023) / 1024)));
  }
  void Finish() {
    if (shown_ != kNothingShown) console_.Err("\n");
    CountTheRest();
  }

 private:
  void CountTheRest() {
    if (skipped_ > kSkippedNamed && !counted_) {
      console_.Err(Format(Text::kSkippedMore, skipped_ - kSkippedNamed));
    }
    counted_ = true;
  }

  static constexpr unsigned kNothingShown = ~0u;
  Console& console_;
  const bool showProgress_;
  uint64_t total_ = 0;
  bool active_ = false;
  unsigned shown_ = kNothingShown;
  unsigned skipped_ = 0;
  bool counted_ = false;
};

// ---- commands -------------------------------------------------------------------------------

// The archive's code page and its codec; false (with the message) when neither is usable.
bool ChooseCodePage(const Options& options, Console& console, uint32_t* codePage,
                    std::unique_ptr<TextCodec>* codec) {
  uint32_t system = DefaultCodePage();
  *codePage = options.codePage ? options.codePage : system;
  if (!CodePageSelectable() && *codePage != system) {
    console.Err(Format(Text::kFixedCodePage, system, *codePage));
    return false;
  }
  *codec = MakeCodec(*codePage);
  if (!*codec) {
    console.Err(Format(Text::kUnknownCodePage, *codePage));
    return false;
  }
  return true;
}

// The build's outcome as one line: the message (and its English meaning where the user does
// not read Japanese), then the file it names and the system's reason, each after a colon. The
// file is named as the user can use it from the directory the command started in: a build that
// got past entering the source folder has left the working directory there, so a name of the
// folder's files (or a relative archive path of a settings file) resolves against it; the
// folder itself is named as it was given.
std::string OutcomeLine(BuildOutcome outcome, bool englishMeanings) {
  if (!outcome.file.empty() && outcome.message != BuildMessage::kCannotEnterFolder) {
    outcome.file = AbsolutePath(outcome.file);
  }
  if (!outcome.otherFile.empty()) outcome.otherFile = AbsolutePath(outcome.otherFile);
  const std::vector<std::string> lines = OutcomeLines(outcome, OutcomeView::kLine);
  std::string line = lines[0];
  if (englishMeanings) line += std::string(" (") + BuildMessageMeaning(outcome.message) + ")";
  for (size_t i = 1; i < lines.size(); ++i) line += ": " + lines[i];
  return line + "\n";
}

// The version block of the --version-info texts: each must fit the archive's code page (the one
// the stub's ANSI calls use), the block holds them as UTF-16.
bool VersionBlockOf(const std::vector<std::string>& items, uint32_t codePage, TextCodec& codec,
                    std::vector<uint8_t>* block, Console& console) {
  std::vector<VersionText> texts;
  for (const std::string& item : items) {
    const size_t equals = item.find('=');
    VersionText t;
    FindVersionKey(item.substr(0, equals), &t.key);  // ParseArguments has checked it
    const std::string value = item.substr(equals + 1);
    std::string bytes;
    if (!codec.ToArchive(value, &bytes)) {
      console.Err(Format(Text::kNotEncodable, VersionKeyName(t.key), codePage, value.c_str()));
      return false;
    }
    t.utf8 = Utf8Of(value);
    texts.push_back(t);
  }
  VersionKey which;
  const VersionError e = MakeVersionBlock(texts, block, &which);
  if (e == VersionError::kTooLong) console.Err(TextOf(Text::kVersionTooLong));
  for (const VersionText& t : texts) {
    if (t.key != which) continue;
    if (e == VersionError::kNotNumeric) {
      console.Err(Format(Text::kVersionNotNumeric, VersionKeyName(which), t.utf8.c_str()));
    } else if (e == VersionError::kNotText) {
      console.Err(Format(Text::kNotDecodable, VersionKeyName(which), 65001u,
                         Escaped(t.utf8).c_str()));
    }
  }
  return e == VersionError::kNone;
}

// The extractor image with the --icon and --version-info resources in place of its own.
bool CustomiseImage(const Options& options, uint32_t codePage, TextCodec& codec,
                    const ExtractorImage& stub, std::vector<uint8_t>* out, Console& console) {
  std::vector<uint8_t> version;
  if (!options.versionInfo.empty() &&
      !VersionBlockOf(options.versionInfo, codePage, codec, &version, console)) {
    return false;
  }
  std::vector<IconImage> icon;
  unsigned which = 0;
  if (options.hasIcon) {
    std::string bytes;
    if (Status s = ReadWholeFile(options.icon, &bytes); !s) {
      console.Err(WithReason(Format(Text::kCannotReadIcon, options.icon.c_str()), s));
      return false;
    }
    const IconError e = ParseIcon(bytes, &icon, &which);
    if (e == IconError::kImageOutside || e == IconError::kBadImage) {
      console.Err(Format(Text::kBadIconImage, options.icon.c_str(), which + 1, IconErrorText(e)));
      return false;
    }
    if (e != IconError::kNone) {
      console.Err(Format(Text::kBadIcon, options.icon.c_str(), IconErrorText(e)));
      return false;
    }
  }
  StubResources resources;
  resources.icon = options.hasIcon ? &icon : nullptr;
  resources.version = options.versionInfo.empty() ? nullptr : &version;
  const StubError e = CustomiseStub(stub.data, stub.size, resources, out, &which);
  if (e == StubError::kPngIcon) {
    console.Err(Format(Text::kCannotCustomiseImage, which + 1, StubErrorText(e)));
  } else if (e != StubError::kNone) {
    console.Err(Format(Text::kCannotCustomise, StubErrorText(e)));
  }
  return e == StubError::kNone;
}

// The extractor image: --stub's file, else the one built in; false (with the message) when
// there is none.
bool ChooseImage(const Options& options, const ExtractorImage& builtIn, Text noneText,
                 std::string* stubBytes, ExtractorImage* image, Console& console) {
  *image = builtIn;
  if (options.hasStub) {
    if (Status s = ReadWholeFile(options.stub, stubBytes); !s) {
      console.Err(WithReason(Format(Text::kCannotReadStub, options.stub.c_str()), s));
      return false;
    }
    image->data = reinterpret_cast<const uint8_t*>(stubBytes->data());
    image->size = uint32_t(stubBytes->size());
  } else if (image->size == 0) {
    console.Err(TextOf(noneText));
    return false;
  }
  return true;
}

// A build's end: its outcome told, its exit status.
int Finished(const BuildOutcome& outcome, BuildReport& report, const Options& options,
             const Environment& env, Console& console) {
  report.Finish();
  if (!outcome.ok()) {
    console.Err(OutcomeLine(outcome, env.englishMeanings));
    return kExitFailed;
  }
  if (!options.quiet) console.Out(OutcomeLine(outcome, env.englishMeanings));
  return kExitOk;
}

// The format-2 build: UTF-8 texts within their limits, the format-2 extractor (or --stub),
// all cores.
int RunBuild2(const Options& options, const Environment& env, const Settings& settings,
              Console& console) {
#ifdef QRV_HAVE_FORMAT2_BUILD
  const struct {
    const std::string& text;
    Text what;
    uint32_t most;
  } texts[] = {{settings.appName, Text::kWhatAppName, kMaxAppName2Length},
               {settings.cmd, Text::kWhatCommand, kMaxCommandLine2Length}};
  for (const auto& t : texts) {
    if (!IsStrictUtf8(reinterpret_cast<const uint8_t*>(t.text.data()), uint32_t(t.text.size()))) {
      console.Err(Format(Text::kNotUtf8, TextOf(t.what), Escaped(t.text).c_str()));
      return kExitFailed;
    }
    if (t.text.size() > t.most) {
      console.Err(Format(Text::kTooLong2, TextOf(t.what), unsigned(t.text.size()), unsigned(t.most)));
      return kExitFailed;
    }
  }
  std::string stubBytes;
  ExtractorImage image;
  if (!ChooseImage(options, env.builtInStub2, Text::kNoStub2, &stubBytes, &image, console)) {
    return kExitFailed;
  }
  std::unique_ptr<BuildPlatform> platform = MakeBuildPlatform(65001);
  BuildReport report(console, console.ErrIsTerminal() && !options.quiet);
  Compression compression;
  compression.level = options.level;
  compression.threads = ProcessorCount();
  compression.waitAndClean = options.wait;
  BuildOutcome outcome = BuildArchive2(settings, image, *platform, compression, &report);
  return Finished(outcome, report, options, env, console);
#else
  (void)options, (void)env, (void)settings;
  console.Err(TextOf(Text::kNoCompression));
  return kExitFailed;
#endif
}

int RunBuild(const Options& options, const Environment& env, Console& console) {
  uint32_t codePage;
  std::unique_ptr<TextCodec> codec;
  if (!ChooseCodePage(options, console, &codePage, &codec)) return kExitUsage;

  // appName and cmd in the archive's code page; folder and archive as the file system spells
  // them.
  Settings settings;
  if (options.hasSettingsFile) {
    std::string bytes;
    if (Status s = ReadWholeFile(options.settingsFile, &bytes); !s) {
      console.Err(WithReason(Format(Text::kCannotReadSettings, options.settingsFile.c_str()), s));
      return kExitFailed;
    }
    // The file holds the values in the archive's code page, paths as the window program
    // would use them (a relative folder against the current directory, a relative archive
    // path inside the folder).
    Settings stored;
    unsigned line = 0;
    const SettingsFault fault = DecodeSettings(bytes, &stored, &line);
    if (fault == SettingsFault::kNul) {
      console.Err(Format(Text::kSettingsNul, options.settingsFile.c_str(), line));
      return kExitFailed;
    }
    if (fault == SettingsFault::kNoValues) {
      console.Err(Format(Text::kSettingsEmpty, options.settingsFile.c_str()));
      return kExitFailed;
    }
    settings.appName = stored.appName;
    settings.cmd = stored.cmd;
    // Format 2 holds its texts as UTF-8: the file's texts converted from its code page.
    const struct {
      const std::string& bytes;
      std::string* text;
      Text what;
    } texts[] = {{stored.appName, &settings.appName, Text::kWhatAppName},
                 {stored.cmd, &settings.cmd, Text::kWhatCommand}};
    for (const auto& t : texts) {
      if (options.compress && !codec->FromArchive(t.bytes, t.text)) {
        console.Err(Format(Text::kNotDecodable, TextOf(t.what), codePage, Escaped(t.bytes).c_str()));
        return kExitFailed;
      }
    }
    const struct {
      const std::string& bytes;
      std::string* path;
      Text what;
    } paths[] = {{stored.folder, &settings.folder, Text::kWhatFolder},
                 {stored.archive, &settings.archive, Text::kWhatArchive}};
    for (const auto& p : paths) {
      if (!codec->FromArchive(p.bytes, p.path)) {
        console.Err(Format(Text::kNotDecodable, TextOf(p.what), codePage, Escaped(p.bytes).c_str()));
        return kExitFailed;
      }
    }
  } else {
    const struct {
      const std::string& text;
      std::string* bytes;
      Text what;
    } texts[] = {{options.name, &settings.appName, Text::kWhatAppName},
                 {options.cmd, &settings.cmd, Text::kWhatCommand}};
    for (const auto& t : texts) {
      if (options.compress) {
        *t.bytes = t.text;  // this program's text is UTF-8 where it writes format 2
      } else if (!codec->ToArchive(t.text, t.bytes)) {
        console.Err(Format(Text::kNotEncodable, TextOf(t.what), codePage, t.text.c_str()));
        return kExitFailed;
      }
    }
    // Paths given on the command line mean what they mean in the caller's shell.
    settings.folder = AbsolutePath(options.folder);
    settings.archive = AbsolutePath(options.out);
  }

  if (options.compress) return RunBuild2(options, env, settings, console);
  if (settings.appName.size() > kMaxAppNameLength) {
    console.Err(Format(Text::kNameTooLong, unsigned(settings.appName.size()), codePage,
                       unsigned(kMaxAppNameLength)));
    return kExitFailed;
  }
  if (settings.cmd.size() > kMaxCommandLineLength) {
    console.Err(Format(Text::kCommandTooLong, unsigned(settings.cmd.size()), codePage,
                       unsigned(kMaxCommandLineLength)));
    return kExitFailed;
  }

  std::string stubBytes;
  ExtractorImage image;
  if (!ChooseImage(options, env.builtInStub, Text::kNoStub, &stubBytes, &image, console)) {
    return kExitFailed;
  }

  std::vector<uint8_t> customised;
  if (options.hasIcon || !options.versionInfo.empty()) {
    if (!CustomiseImage(options, codePage, *codec, image, &customised, console)) return kExitFailed;
    image.data = customised.data();
    image.size = uint32_t(customised.size());
  }

  std::unique_ptr<BuildPlatform> platform = MakeBuildPlatform(codePage);
  BuildReport report(console, console.ErrIsTerminal() && !options.quiet);
  // Several files copied at once where the archive takes writes at offsets (on Linux).
  BuildOutcome outcome = BuildArchive(settings, image, *platform, &report, kWriters);
  return Finished(outcome, report, options, env, console);
}

// A text of the archive's header: the bytes up to the first NUL of the field.
std::string HeaderField(const ArchiveLayout& layout, uint32_t offset, uint32_t size) {
  const char* field = reinterpret_cast<const char*>(layout.header + offset);
  size_t n = 0;
  while (n < size && field[n] != '\0') ++n;
  return std::string(field, n);
}

// A header text as list shows it: between double quotes, so that an empty one, "(none)", and
// blanks at its ends are told apart; control characters (which could move the terminal's
// cursor over what is shown) as \xNN.
std::string Quoted(const std::string& text) {
  return "\"" + EscapeBytes(text, [](unsigned char c) { return IsControl(c) ? "\\x%02X" : nullptr; }) +
         "\"";
}

// A JSON string of UTF-8 text.
std::string JsonString(const std::string& utf8) {
  return "\"" + EscapeBytes(utf8, [](unsigned char c) {
           return c == '"' || c == '\\' ? "\\%c" : IsControl(c) ? "\\u%04X" : nullptr;
         }) + "\"";
}

// ---- format 2 ---------------------------------------------------------------------------

// Whether the file ends as a format-2 archive does (its own trailer tag): then every command
// reads it as one.
bool HasFormat2Trailer(const std::string& path) {
  ArchiveFile file;
  if (!file.Open(path)) return false;
  uint8_t trailer[kTrailer2Size];
  uint64_t end;
  bool isSigned;
  const TrailerShape shape = {kTag2, kTag2Offset, kTrailer2Size};
  return FindTrailer(file.size(), ArchiveFile::ReadAtCallback, &file, shape, trailer, &end, &isSigned) ==
         ReadError::kNone;
}

struct OpenedArchive2 {
  ArchiveFile file;
  Layout2 layout = {};
  std::vector<uint8_t> directory, scratch;
  std::vector<Entry2> entries;
};

bool OpenArchive2(const std::string& path, OpenedArchive2* archive, Console& console) {
  if (Status s = archive->file.Open(path); !s) {
    console.Err(WithReason(Format(Text::kCannotOpenArchive, path.c_str()), s));
    return false;
  }
  uint8_t* directory = nullptr;
  const Format2Error e =
      qrv::OpenArchive2(archive->file.size(), ArchiveFile::ReadAtCallback, &archive->file, AllocateInVector,
                        &archive->directory, &archive->scratch, &archive->layout, &directory);
  if (e == Format2Error::kNoMemory) {
    console.Err(Format(Text::kDirectoryTooLarge, path.c_str(), archive->layout.directoryLength));
    return false;
  }
  if (e == Format2Error::kReadFailed) {
    console.Err(WithReason(Format(Text::kCannotReadArchive, path.c_str()), archive->file.lastFailure()));
    return false;
  }
  if (e != Format2Error::kNone) {
    console.Err(Format(Text::kDamaged, path.c_str(), Format2ErrorText(e)));
    return false;
  }
  Entry2Cursor cursor = FirstEntry2(archive->layout, directory);
  Entry2 entry;
  while (NextEntry2(&cursor, &entry)) archive->entries.push_back(entry);
  return true;
}

const char* MethodName(uint8_t method) { return method == kMethodLzma2 ? "lzma2" : "stored"; }

// The CRC-32 of every file of a format-2 directory, fed the unpacked stream piece by piece.
class FileCrcs {
 public:
  explicit FileCrcs(const std::vector<Entry2>& entries) : entries_(entries), crcs_(entries.size(), 0) {}
  void Add(const uint8_t* data, uint32_t n) {
    while (n > 0 && next_ < entries_.size()) {
      const Entry2& e = entries_[next_];
      const uint64_t left = e.size - done_;
      const uint32_t take = left < n ? uint32_t(left) : n;
      crcs_[next_] = Crc32Update(crcs_[next_], data, take);
      data += take, n -= take, done_ += take;
      if (done_ == e.size) ++next_, done_ = 0;
      while (next_ < entries_.size() && entries_[next_].size == 0) ++next_;  // nothing to add
    }
  }
  const Entry2* FirstMismatch() const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].kind == kKindFile && crcs_[i] != entries_[i].crc) return &entries_[i];
    }
    return nullptr;
  }

 private:
  const std::vector<Entry2>& entries_;
  std::vector<uint32_t> crcs_;
  size_t next_ = 0;
  uint64_t done_ = 0;
};

// The data region as the decoder's input: the archive's bytes from dataOffset, packedSize of
// them, then the end.
struct PackedInput {
  ArchiveFile* file;
  uint64_t offset, size, done;
};

bool ReadPacked(void* context, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
  PackedInput& in = *static_cast<PackedInput*>(context);
  const uint64_t left = in.size - in.done;
  const uint32_t n = left < capacity ? uint32_t(left) : capacity;
  *got = n;
  if (n > 0 && !ArchiveFile::ReadAtCallback(in.file, in.offset + in.done, buffer, n)) return false;
  in.done += n;
  return true;
}

// verify: the data's CRC, then every file's: stored files are read where they stand, an
// LZMA2 stream is decoded whole.
int Verify2(const std::string& path, OpenedArchive2& archive, Console& console) {
  std::vector<uint8_t> buffer(kPieceSize * 16);
  const Layout2& layout = archive.layout;
  Format2Error e = CheckDataCrc2(layout, ArchiveFile::ReadAtCallback, &archive.file, buffer.data(),
                                 uint32_t(buffer.size()));
  if (e != Format2Error::kNone) {
    console.Err(e == Format2Error::kReadFailed
                    ? WithReason(Format(Text::kCannotReadArchive, path.c_str()), archive.file.lastFailure())
                    : Format(Text::kDamaged, path.c_str(), Format2ErrorText(e)));
    return kExitFailed;
  }
  // Every file's bytes, in directory order, from the stored data or the decoded stream.
  FileCrcs crcs(archive.entries);
  if (layout.method == kMethodStored) {
    for (uint64_t done = 0; done < layout.packedSize;) {
      const uint64_t left = layout.packedSize - done;
      const uint32_t piece = left < buffer.size() ? uint32_t(left) : uint32_t(buffer.size());
      if (Status s = archive.file.ReadAt(layout.dataOffset + done, buffer.data(), piece); !s) {
        console.Err(WithReason(Format(Text::kCannotReadArchive, path.c_str()), s));
        return kExitFailed;
      }
      crcs.Add(buffer.data(), piece);
      done += piece;
    }
  } else {
    // One window of the stream's dictionary (no more than the whole output) decodes it.
    const uint64_t dictionary = DictionarySizeOf(layout.dictionaryProperty);
    const uint64_t windowSize = dictionary < layout.unpackedSize ? dictionary : layout.unpackedSize;
    std::vector<uint8_t> window;
    std::unique_ptr<Lzma2Decoder> decoder;
    try {
      window.resize(size_t(windowSize > 0 ? windowSize : 1));
      decoder.reset(new Lzma2Decoder);
    } catch (const std::exception&) {
      console.Err(Format(Text::kDirectoryTooLarge, path.c_str(), unsigned(windowSize)));
      return kExitFailed;
    }
    PackedInput input = {&archive.file, layout.dataOffset, layout.packedSize, 0};
    Lzma2Init(decoder.get(), window.data(), uint32_t(window.size()), ReadPacked, &input);
    const uint8_t* piece;
    uint32_t n;
    LzmaStatus status;
    uint64_t decoded = 0;
    while ((status = Lzma2DecodeSome(decoder.get(), &piece, &n)) == LzmaStatus::kOk) {
      decoded += n;
      if (decoded > layout.unpackedSize) break;
      crcs.Add(piece, n);
    }
    if (status == LzmaStatus::kReadFailed) {
      console.Err(WithReason(Format(Text::kCannotReadArchive, path.c_str()), archive.file.lastFailure()));
      return kExitFailed;
    }
    if (status != LzmaStatus::kStreamEnd || decoded != layout.unpackedSize) {
      console.Err(Format(Text::kDamaged, path.c_str(), "the compressed data does not decode to the files"));
      return kExitFailed;
    }
  }
  const Entry2* bad = crcs.FirstMismatch();
  if (bad) {
    console.Err(Format(Text::kCrcMismatch, path.c_str(), std::string(bad->path, bad->pathLength).c_str()));
    return kExitFailed;
  }
  unsigned files = 0;
  for (const Entry2& entry : archive.entries) files += entry.kind == kKindFile;
  console.Out(Format(Text::kSound, path.c_str(), Files(files).c_str(), Bytes(layout.unpackedSize).c_str()));
  return kExitOk;
}

int RunList2(const Options& options, Console& console, bool verifyOnly) {
  OpenedArchive2 archive;
  if (!OpenArchive2(options.archive, &archive, console)) return kExitFailed;
  if (verifyOnly) return Verify2(options.archive, archive, console);
  const Layout2& layout = archive.layout;
  const std::string name(reinterpret_cast<const char*>(layout.appName), layout.appNameLength);
  const std::string command(reinterpret_cast<const char*>(layout.commandLine), layout.commandLineLength);
  std::string listing;
  if (options.json) {
    listing = "{\"format\": 2, \"method\": \"" + std::string(MethodName(layout.method)) +
              "\", \"dictionary\": " +
              std::to_string(layout.method == kMethodLzma2 ? DictionarySizeOf(layout.dictionaryProperty) : 0) +
              ", \"packedSize\": " + std::to_string(layout.packedSize) +
              ", \"unpackedSize\": " + std::to_string(layout.unpackedSize) +
              ", \"name\": " + JsonString(name) + ", \"command\": " + JsonString(command) +
              ", \"headerOffset\": " + std::to_string(layout.headerOffset) + ", \"entries\": [";
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      const Entry2& e = archive.entries[i];
      if (i > 0) listing += ", ";
      listing += "{\"name\": " + JsonString(std::string(e.path, e.pathLength)) + ", \"kind\": \"" +
                 (e.kind == kKindFolder ? "folder" : "file") + "\", \"size\": " +
                 std::to_string(e.size) + ", \"crc\": " + std::to_string(e.crc) + "}";
    }
    listing += "]}\n";
    console.Out(listing);
    return kExitOk;
  }
  listing = Format(Text::kListFormat, MethodName(layout.method),
                   (unsigned long long)layout.packedSize, (unsigned long long)layout.unpackedSize);
  const std::string texts[2] = {name, command};
  for (int i = 0; i < 2; ++i) {
    const std::string shown = texts[i].empty() ? TextOf(Text::kListNone) : Quoted(texts[i]);
    listing += Format(i == 0 ? Text::kListName : Text::kListCommand, shown.c_str());
  }
  listing += Format(Text::kListExtractor, unsigned(layout.headerOffset));
  for (const Entry2& e : archive.entries) {
    const std::string path(e.path, e.pathLength);
    if (e.kind == kKindFolder) {
      listing += Format(Text::kListFolder, path.c_str());
      continue;
    }
    char line[40];
    snprintf(line, sizeof line, "%10llu %08X ", (unsigned long long)e.size, unsigned(e.crc));
    listing += line + path + "\n";
  }
  console.Out(listing);
  return kExitOk;
}

int RunList(const Options& options, Console& console, bool verifyOnly) {
  if (HasFormat2Trailer(options.archive)) return RunList2(options, console, verifyOnly);
  uint32_t codePage;
  std::unique_ptr<TextCodec> codec;
  if (!ChooseCodePage(options, console, &codePage, &codec)) return kExitUsage;
  OpenedArchive archive;
  if (!OpenArchive(options.archive, codePage, *codec, &archive, console)) return kExitFailed;

  if (verifyOnly) {
    console.Out(Format(Text::kSound, options.archive.c_str(),
                       Files(unsigned(archive.entries.size())).c_str(),
                       Bytes(archive.layout.dataSize).c_str()));
    return kExitOk;
  }
  // What the archive does when it is run: the banner's text and the command it starts. A text
  // that is no text of the code page is shown by its bytes (\xNN).
  struct HeaderText {
    std::string text;  // this program's text, or the escaped bytes
    bool decoded;
  } texts[2];
  const std::string fields[2] = {HeaderField(archive.layout, kAppNameOffset, kAppNameSize),
                                 HeaderField(archive.layout, kCommandLineOffset, kCommandLineSize)};
  for (int i = 0; i < 2; ++i) {
    texts[i].decoded = codec->FromArchive(fields[i], &texts[i].text);
    if (!texts[i].decoded) texts[i].text = Escaped(fields[i]);
  }
  const uint32_t headerOffset = archive.layout.headerOffset;

  std::string listing;
  if (options.json) {
    auto utf8 = [](const HeaderText& t) { return t.decoded ? Utf8Of(t.text) : t.text; };
    listing = "{\"name\": " + JsonString(utf8(texts[0])) +
              ", \"command\": " + JsonString(utf8(texts[1])) +
              ", \"headerOffset\": " + std::to_string(headerOffset) + ", \"entries\": [";
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      if (i > 0) listing += ", ";
      listing += "{\"name\": " + JsonString(Utf8Of(archive.names[i])) +
                 ", \"size\": " + std::to_string(archive.entries[i].size) + "}";
    }
    listing += "]}\n";
    console.Out(listing);
    return kExitOk;
  }
  for (int i = 0; i < 2; ++i) {
    const std::string shown = texts[i].text.empty() ? TextOf(Text::kListNone) : Quoted(texts[i].text);
    listing += Format(i == 0 ? Text::kListName : Text::kListCommand, shown.c_str());
  }
  listing += Format(Text::kListExtractor, headerOffset);
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    char size[16];
    snprintf(size, sizeof size, "%10u ", archive.entries[i].size);
    listing += size;
    listing += archive.names[i];
    listing += '\n';
  }
  console.Out(listing);
  return kExitOk;
}

int RunExtract(const Options& options, Console& console) {
  if (HasFormat2Trailer(options.archive)) {
    // The seam for the LZMA2 decoder: until it is here, nothing is unpacked.
    console.Err(Format(Text::kCannotExtract2, options.archive.c_str()));
    return kExitFailed;
  }
  uint32_t codePage;
  std::unique_ptr<TextCodec> codec;
  if (!ChooseCodePage(options, console, &codePage, &codec)) return kExitUsage;
  OpenedArchive archive;
  if (!OpenArchive(options.archive, codePage, *codec, &archive, console)) return kExitFailed;
  const std::vector<std::string>& names = archive.names;
  const std::vector<EntryView>& entries = archive.entries;

  // Every file this makes must have a path the platform's file calls take: checked for all
  // before the folder is made. The folder's full path is asked for once, not per entry.
  const std::string folderPath = AbsolutePath(options.directory);
  for (const std::string& name : names) {
    if (!EntryPathFits(folderPath, name)) {
      console.Err(Format(Text::kPathTooLong, FullPathOf(folderPath, name).c_str()));
      return kExitFailed;
    }
  }

  ExtractFolder folder;
  if (Status s = folder.Open(options.directory); !s) {
    console.Err(WithReason(Format(Text::kCannotMakeFolder, options.directory.c_str()), s));
    return kExitFailed;
  }
  BuildReport progress(console, console.ErrIsTerminal() && !options.quiet);
  const ExtractOutcome o =
      ExtractEntries(archive.file, entries, names, folder, &progress, WritersFor(entries));
  progress.Finish();
  if (!o.ok()) {
    const std::string shownName = folder.PathOf(names[o.entry]);
    if (o.fault == ExtractFault::kCannotCreate) {
      console.Err(WithReason(Format(Text::kCannotCreateFile, shownName.c_str()), o.status));
    } else if (o.fault == ExtractFault::kCannotRead) {
      console.Err(WithReason(Format(Text::kCannotReadArchive, options.archive.c_str()), o.status));
    } else {
      console.Err(WithReason(Format(Text::kCannotWriteFile, shownName.c_str()), o.status));
    }
    return kExitFailed;
  }
  if (!options.quiet) {
    console.Out(Format(Text::kExtracted, Files(unsigned(entries.size())).c_str(),
                       options.directory.c_str()));
  }
  return kExitOk;
}

// The path given as "-", if any, by what it is: this program reads and writes only files it
// can name, never standard input or output.
const char* DashPath(const Options& o) {
  const struct {
    bool given;
    const std::string& path;
    const char* what;
  } paths[] = {{o.hasFolder, o.folder, "--folder"},
               {o.hasOut, o.out, "--out"},
               {o.hasStub, o.stub, "--stub"},
               {o.hasIcon, o.icon, "--icon"},
               {o.hasSettingsFile, o.settingsFile, TextOf(Text::kWhatSettingsFile)},
               {true, o.archive, TextOf(Text::kWhatArchiveFile)},
               {true, o.directory, TextOf(Text::kWhatTargetFolder)}};
  for (const auto& p : paths) {
    if (p.given && p.path == "-") return p.what;
  }
  return nullptr;
}

// Every --version-info value is KEY=VALUE with a key of the version block, each key once.
bool CheckVersionKeys(const std::vector<std::string>& items, std::string* error) {
  std::vector<bool> seen(size_t(VersionKey::kCount), false);
  for (const std::string& item : items) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) {
      *error = Format(Text::kBadVersionInfo, item.c_str());
      return false;
    }
    const std::string name = item.substr(0, equals);
    VersionKey key;
    if (!FindVersionKey(name, &key)) {
      *error = Format(Text::kUnknownVersionKey, name.c_str());
      return false;
    }
    if (seen[size_t(key)]) {
      *error = Format(Text::kRepeatedVersionKey, name.c_str());
      return false;
    }
    seen[size_t(key)] = true;
  }
  return true;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args, const std::vector<bool>& lost) {
  ParseResult r;
  Options& o = r.options;
  if (args.empty()) {
    r.error = UsageText();
    return r;
  }
  // An argument that is not exactly itself in the code page is refused, naming the option it
  // is the value of ("argument" for everything else); nothing is run with a lossy text.
  auto isLost = [&lost](size_t i) { return i < lost.size() && lost[i]; };
  auto refuseLost = [&r](const char* owner, const std::string& shown) {
    r.error = Format(Text::kArgumentNotEncodable, owner, shown.c_str(), DefaultCodePage());
    r.status = kExitFailed;
    return r;
  };
  if (isLost(0)) return refuseLost("argument", args[0]);
  for (const CommandName& c : kCommands) {
    if (args[0] == c.name) o.command = c.command;
  }
  if (o.command == Command::kNone) {
    r.error = Format(Text::kUnknownCommand, args[0].c_str());
    return r;
  }
  if (o.command == Command::kHelp || o.command == Command::kVersion) return r;

  std::string codePage, versionInfo;
  bool hasCodePage = false, hasVersionInfo = false;
  std::vector<OptionSlot> slots = {{"--codepage", &codePage, &hasCodePage}};
  if (o.command == Command::kBuild) {
    slots.push_back({"--name", &o.name, &o.hasName});
    slots.push_back({"--folder", &o.folder, &o.hasFolder});
    slots.push_back({"--out", &o.out, &o.hasOut});
    slots.push_back({"--cmd", &o.cmd, &o.hasCmd});
    slots.push_back({"--stub", &o.stub, &o.hasStub});
    slots.push_back({"--icon", &o.icon, &o.hasIcon});
    slots.push_back({"--version-info", &versionInfo, &hasVersionInfo, &o.versionInfo});
  }
  std::vector<FlagSlot> flags;
  if (o.command == Command::kBuild || o.command == Command::kExtract) {
    flags.push_back({"--quiet", "-q", &o.quiet});
  }
  if (o.command == Command::kBuild) flags.push_back({"--wait", nullptr, &o.wait});
  if (o.command == Command::kList) flags.push_back({"--json", nullptr, &o.json});
  // A value that is itself one of the command's options is taken as missing: in
  // `build --name --folder d` the name was left out, not given as "--folder".
  auto isOption = [&slots, &flags](const std::string& a) {
    const std::string key = a.substr(0, a.find('='));
    if (key == "--help" || key == "-h" || key == "--compress") return true;
    for (const OptionSlot& s : slots) {
      if (key == s.name) return true;
    }
    for (const FlagSlot& f : flags) {
      if (key == f.name || (f.shortName && a == f.shortName)) return true;
    }
    return false;
  };

  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      if (isLost(i)) return refuseLost("argument", a);
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      o.command = Command::kHelp;
      return r;
    }
    size_t equals = a.find('=');
    std::string key = a.substr(0, equals);
    if (o.command == Command::kBuild && key == "--compress") {
      // A flag with an optional level: --compress or --compress=LEVEL.
      o.compress = true;
      if (equals != std::string::npos) {
        const std::string level = a.substr(equals + 1);
        if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
          r.error = Format(Text::kBadLevel, level.c_str());
          return r;
        }
        o.level = uint32_t(level[0] - '0');
      }
      continue;
    }
    const FlagSlot* flag = nullptr;
    for (const FlagSlot& f : flags) {
      if (key == f.name || (f.shortName && a == f.shortName)) flag = &f;
    }
    if (flag) {
      if (equals != std::string::npos) {
        r.error = Format(Text::kFlagWithValue, key.c_str());
        return r;
      }
      *flag->value = true;
      continue;
    }
    const OptionSlot* slot = nullptr;
    for (const OptionSlot& s : slots) {
      if (key == s.name) slot = &s;
    }
    if (!slot) {
      if (isLost(i)) return refuseLost("argument", a);
      r.error = Format(Text::kUnknownOption, args[0].c_str(), key.c_str());
      return r;
    }
    if (*slot->given && !slot->list) {
      r.error = Format(Text::kRepeatedOption, key.c_str());
      return r;
    }
    if (equals != std::string::npos) {
      // The option's own name is ASCII, so what was lost is in the value.
      if (isLost(i)) return refuseLost(slot->name, a.substr(equals + 1));
      *slot->value = a.substr(equals + 1);
    } else if (i + 1 < args.size() && !isOption(args[i + 1])) {
      if (isLost(i + 1)) return refuseLost(slot->name, args[i + 1]);
      *slot->value = args[++i];
    } else {
      r.error = Format(Text::kMissingValue, key.c_str());
      return r;
    }
    *slot->given = true;
    if (slot->list) slot->list->push_back(*slot->value);
  }

  if (hasCodePage && !ParseCodePage(codePage, &o.codePage)) {
    r.error = Format(Text::kBadCodePage, codePage.c_str());
    return r;
  }

  size_t wanted = o.command == Command::kExtract ? 2 : 1;
  if (positional.size() > wanted) {
    r.error = Format(Text::kUnexpectedArgument, positional[wanted].c_str());
    return r;
  }
  if (o.command == Command::kBuild) {
    if (!CheckVersionKeys(o.versionInfo, &r.error)) return r;
    if (o.wait && !o.compress) {
      r.error = TextOf(Text::kWaitNeedsCompress);
      return r;
    }
    if (positional.size() == 1) {
      o.hasSettingsFile = true;
      o.settingsFile = positional[0];
      const char* clash = o.hasName ? "--name" : o.hasFolder ? "--folder" : o.hasOut ? "--out"
                                               : o.hasCmd   ? "--cmd"
                                                            : nullptr;
      if (clash) r.error = Format(Text::kSettingsAndOptions, clash);
      return r;
    }
    const char* missing = !o.hasName ? "--name" : !o.hasFolder ? "--folder" : !o.hasOut ? "--out"
                                                                                         : nullptr;
    if (missing) r.error = Format(Text::kMissingOption, missing);
    return r;
  }
  if (positional.empty()) {
    r.error = Format(Text::kMissingArchive, args[0].c_str());
    return r;
  }
  o.archive = positional[0];
  if (o.command == Command::kExtract) {
    if (positional.size() < 2) {
      r.error = TextOf(Text::kMissingFolder);
      return r;
    }
    o.directory = positional[1];
  }
  return r;
}

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& args, const std::vector<bool>& lost) {
  ParseResult r = ParseCommandLine(args, lost);
  const char* dash = r.ok() ? DashPath(r.options) : nullptr;
  if (dash) r.error = Format(Text::kDashPath, dash);
  return r;
}

int Run(const Options& options, const Environment& env, Console& console) {
  switch (options.command) {
    case Command::kHelp:
      console.Out(UsageText());
      return kExitOk;
    case Command::kVersion:
      console.Out(Format(Text::kVersion, env.version.c_str()));
      return kExitOk;
    case Command::kBuild:
      return RunBuild(options, env, console);
    case Command::kList:
      return RunList(options, console, false);
    case Command::kVerify:
      return RunList(options, console, true);
    case Command::kExtract:
      return RunExtract(options, console);
    case Command::kNone:
      break;
  }
  console.Err(UsageText());
  return kExitUsage;
}

int RunMain(const std::vector<std::string>& args, const Environment& env, Console& console,
            const std::vector<bool>& lost) {
  ParseResult parsed = ParseArguments(args, lost);
  if (!parsed.ok()) {
    console.Err(parsed.error);
    if (parsed.status == kExitUsage && !args.empty()) console.Err(TextOf(Text::kTryHelp));
    return parsed.status;
  }
  return Run(parsed.options, env, console);
}

}  // namespace cli
}  // namespace qrv
