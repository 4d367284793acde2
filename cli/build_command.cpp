#include "cli/commands.h"

#include "pack/format1_writer.h"
#include "pack/format2_writer.h"
#include "pack/platform/platform.h"
#include "pack/stub_resources.h"
#include "pack/version_block.h"
#include "pack/settings_file.h"
#include "pack/platform/extract_folder.h"
#include "pack/platform/pool.h"
#include "pack/platform/program.h"
#include "cli/cli_texts.h"
#include "cli/extract.h"
#include "cli/open_archive.h"
#include "cli/progress_report.h"
#include "cli/shown.h"
#include "container/format2.h"
#include "container/layout.h"
#include "container/utf.h"

namespace qrv {
namespace cli {
namespace {

// The --version-info texts as UTF-8, which the version block holds as UTF-16. Format 1 (`codec`
// given): each must fit the archive's code page (the one the stub's ANSI calls use). Format 2
// (no codec): the texts are UTF-8 already and need fit no code page.
bool VersionTextsOf(const std::vector<std::string>& items, uint32_t codePage, TextCodec* codec,
                    std::vector<VersionText>* texts, Console& console) {
  for (const std::string& item : items) {
    const size_t equals = item.find('=');
    VersionText t;
    FindVersionKey(item.substr(0, equals), &t.key);  // ParseArguments has checked it
    const std::string value = item.substr(equals + 1);
    std::string bytes;
    if (codec && !codec->ToArchive(value, &bytes)) {
      console.Err(FormatText(Text::kNotEncodable, VersionKeyName(t.key), codePage, value.c_str()));
      return false;
    }
    t.utf8 = codec ? Utf8Of(value) : value;
    texts->push_back(t);
  }
  return true;
}

// What the resource writer refused, as the user reads it: the icon file, the image or the
// version text it concerns.
std::string ResourceErrorLine(const ResourceError& e, const std::string& icon,
                              const std::vector<VersionText>& texts) {
  const char* reason = ResourceFaultText(e.fault);
  std::string value;
  for (const VersionText& t : texts) {
    if (t.key == e.key) value = t.utf8;
  }
  switch (e.fault) {
    case ResourceFault::kIconTooShort:
    case ResourceFault::kNotIcon:
    case ResourceFault::kNoIconImages:
    case ResourceFault::kTooManyIconImages:
      return FormatText(Text::kBadIcon, icon.c_str(), reason);
    case ResourceFault::kIconImageOutside:
    case ResourceFault::kBadIconImage:
      return FormatText(Text::kBadIconImage, icon.c_str(), e.image + 1, reason);
    case ResourceFault::kVersionNotNumeric:
      return FormatText(Text::kVersionNotNumeric, VersionKeyName(e.key), value.c_str());
    case ResourceFault::kVersionNotText:
      return FormatText(Text::kNotDecodable, VersionKeyName(e.key), 65001u,
                        Escaped(value).c_str());
    case ResourceFault::kVersionTooLong: return TextOf(Text::kVersionTooLong);
    case ResourceFault::kPngIcon:
      return FormatText(Text::kCannotCustomiseImage, e.image + 1, reason);
    default: return FormatText(Text::kCannotCustomise, reason);
  }
}

// The extractor image with the --icon and --version-info resources (`items`) in place of its
// own; `codec` as for VersionTextsOf.
bool CustomiseImage(const Options& options, const std::vector<std::string>& items,
                    uint32_t codePage, TextCodec* codec, const ExtractorImage& stub,
                    std::vector<uint8_t>* out, Console& console) {
  std::vector<VersionText> texts;
  if (!VersionTextsOf(items, codePage, codec, &texts, console)) return false;
  std::vector<uint8_t> version;
  ResourceError e;
  if (!items.empty()) e = MakeVersionBlock(texts, &version);
  std::vector<IconImage> icon;
  if (e.ok() && options.hasIcon) {
    std::string bytes;
    if (Status s = ReadWholeFile(options.icon, &bytes); !s) {
      console.Err(WithReason(FormatText(Text::kCannotReadIcon, options.icon.c_str()), s));
      return false;
    }
    e = ParseIcon(bytes, &icon);
  }
  StubResources resources;
  resources.icon = options.hasIcon ? &icon : nullptr;
  resources.version = items.empty() ? nullptr : &version;
  resources.requireAdministrator = options.admin;
  if (e.ok()) e = CustomiseStub(stub.data, stub.size, resources, out);
  if (!e.ok()) console.Err(ResourceErrorLine(e, options.icon, texts));
  return e.ok();
}

// Where a build's texts come from, picked once for its layout. Format 1 holds appName and cmd
// in the archive's code page and opens its paths as this program's text; format 2 holds all
// four as UTF-8, as the options have them already (Options).
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  // A header text of the options; false when the archive cannot hold it.
  virtual bool OptionText(const std::string& text, std::string* out) = 0;
  // A path of the options as the build opens it, absolute: it means what it means in the
  // caller's shell.
  virtual std::string OptionPath(const std::string& path) = 0;
  // A header text and a path of a settings file, whose values are in the archive's code page;
  // false when they cannot be read in it.
  virtual bool FileText(const std::string& bytes, std::string* out) = 0;
  virtual bool FilePath(const std::string& bytes, std::string* out) = 0;
};

// Both sources are given the code page's codec where the build chose one (RunBuild).
class CodePageSource : public SettingsSource {
 public:
  explicit CodePageSource(TextCodec* codec) : codec_(codec) {}
  bool OptionText(const std::string& text, std::string* out) override {
    return codec_->ToArchive(text, out);
  }
  std::string OptionPath(const std::string& path) override { return AbsolutePath(path); }
  bool FileText(const std::string& bytes, std::string* out) override {
    *out = bytes;
    return true;
  }
  bool FilePath(const std::string& bytes, std::string* out) override {
    return codec_->FromArchive(bytes, out);
  }

 private:
  TextCodec* codec_;
};

class Utf8Source : public SettingsSource {
 public:
  explicit Utf8Source(TextCodec* codec) : codec_(codec) {}
  bool OptionText(const std::string& text, std::string* out) override {
    *out = text;
    return true;
  }
  std::string OptionPath(const std::string& path) override { return AbsoluteUtf8Path(path); }
  // The file's values converted from its code page into this program's text, as UTF-8.
  bool FileText(const std::string& bytes, std::string* out) override {
    if (!codec_->FromArchive(bytes, out)) return false;
    *out = Utf8Of(*out);
    return true;
  }
  bool FilePath(const std::string& bytes, std::string* out) override { return FileText(bytes, out); }

 private:
  TextCodec* codec_;
};

// The settings of `build SETTINGS.qrv`. The file holds the values in the archive's code page,
// paths as the window program would use them (a relative folder against the current
// directory, a relative archive path inside the folder).
bool SettingsOfFile(const Options& options, uint32_t codePage, SettingsSource& source,
                    Settings* settings, Console& console) {
  const std::string& path = options.settingsFile;
  std::string bytes;
  if (Status s = ReadWholeFile(path, &bytes); !s) {
    console.Err(WithReason(FormatText(Text::kCannotReadSettings, path.c_str()), s));
    return false;
  }
  Settings stored;
  unsigned line = 0;
  const SettingsFault fault = DecodeSettings(bytes, &stored, &line);
  if (fault == SettingsFault::kNul) {
    console.Err(FormatText(Text::kSettingsNul, path.c_str(), line));
    return false;
  }
  if (fault == SettingsFault::kNoValues) {
    console.Err(FormatText(Text::kSettingsEmpty, path.c_str()));
    return false;
  }
  const struct {
    const std::string& bytes;
    std::string* value;
    Text what;
    bool (SettingsSource::*read)(const std::string&, std::string*);
  } values[] = {{stored.appName, &settings->appName, Text::kWhatAppName, &SettingsSource::FileText},
                {stored.cmd, &settings->cmd, Text::kWhatCommand, &SettingsSource::FileText},
                {stored.folder, &settings->folder, Text::kWhatFolder, &SettingsSource::FilePath},
                {stored.archive, &settings->archive, Text::kWhatArchive, &SettingsSource::FilePath}};
  for (const auto& v : values) {
    if (!(source.*v.read)(v.bytes, v.value)) {
      console.Err(
          FormatText(Text::kNotDecodable, TextOf(v.what), codePage, Escaped(v.bytes).c_str()));
      return false;
    }
  }
  return true;
}

// The settings of `build --name ... --folder ... --out ...`.
bool SettingsOfOptions(const Options& options, uint32_t codePage, SettingsSource& source,
                       Settings* settings, Console& console) {
  const struct {
    const std::string& text;
    std::string* bytes;
    Text what;
  } texts[] = {{options.name, &settings->appName, Text::kWhatAppName},
               {options.cmd, &settings->cmd, Text::kWhatCommand}};
  for (const auto& t : texts) {
    if (!source.OptionText(t.text, t.bytes)) {
      console.Err(FormatText(Text::kNotEncodable, TextOf(t.what), codePage, t.text.c_str()));
      return false;
    }
  }
  settings->folder = source.OptionPath(options.folder);
  settings->archive = source.OptionPath(options.out);
  return true;
}

// What the layout's header rules refused, as the user reads it: format 1 counts in the
// archive's code page, format 2 in UTF-8.
std::string HeaderTextLine(const BuildOutcome& o, const Settings& settings, uint32_t codePage,
                           bool utf8) {
  const bool name = o.text == HeaderText::kAppName;
  const std::string& text = name ? settings.appName : settings.cmd;
  const char* what = TextOf(name ? Text::kWhatAppName : Text::kWhatCommand);
  if (o.message == BuildMessage::kHeaderTextNotUtf8) {
    return FormatText(Text::kNotUtf8, what, Escaped(text).c_str());
  }
  if (utf8) return FormatText(Text::kTooLong2, what, unsigned(text.size()), unsigned(o.limit));
  return FormatText(name ? Text::kNameTooLong : Text::kCommandTooLong, unsigned(text.size()),
                    codePage, unsigned(o.limit));
}

// The layout a build writes: its format and writer, its built-in extractor, the code page of
// the names its platform gives (format 2: UTF-8).
struct BuildLayout {
  unsigned format;
  std::unique_ptr<LayoutWriter> writer;
  ExtractorImage builtIn;
  Text noStub;
  uint32_t namesCodePage;
};

// The extractor image the archive starts with: --stub's file (its bytes into `stubBytes`), else
// the layout's built-in one, with the --icon and --version-info resources in place of its own
// (their bytes into `customised`). False (with the message) when there is none, or when it is
// our extractor of the other format, whose archives would always read as damaged; an image
// without our mark is taken as it is. `versionCodec` as for VersionTextsOf.
bool ImageOf(const Options& options, const BuildLayout& layout, uint32_t codePage,
             TextCodec* versionCodec, std::string* stubBytes, std::vector<uint8_t>* customised,
             ExtractorImage* image, Console& console) {
  *image = layout.builtIn;
  if (options.hasStub) {
    if (Status s = ReadWholeFile(options.stub, stubBytes); !s) {
      console.Err(WithReason(FormatText(Text::kCannotReadStub, options.stub.c_str()), s));
      return false;
    }
    image->data = reinterpret_cast<const uint8_t*>(stubBytes->data());
    image->size = uint32_t(stubBytes->size());
  } else if (image->size == 0) {
    console.Err(TextOf(layout.noStub));
    return false;
  }
  const unsigned format = layout.format;
  const unsigned reads = StubFormatOf(image->data, image->size);
  if (reads != 0 && reads != format) {
    console.Err(FormatText(Text::kStubOfOtherFormat, options.stub.c_str(), reads, format,
                           format == 2 ? "ostrelz.exe" : "ostrel.exe"));
    return false;
  }
  const std::vector<std::string>& items = options.versionInfo;
  if (options.hasIcon || !items.empty() || options.admin) {
    if (!CustomiseImage(options, items, codePage, versionCodec, *image, customised, console)) {
      return false;
    }
    image->data = customised->data();
    image->size = uint32_t(customised->size());
  }
  return true;
}

// A build's end: its outcome told as one line, its exit status. The line: the message (in
// English where the user does not read Japanese), then the file it names and the
// system's reason, each after a colon. The file is named as the user can use it from the
// directory the command started in: a name of the folder's files (or a relative archive path
// of a settings file) is taken inside the source folder, as the build takes it; the folder
// itself is named as it was given. The format-2 build's paths are UTF-8 (`utf8`): shown in the
// console's code page like list's. The header's texts refused are told in the command line's
// own words.
int Finished(BuildOutcome outcome, const Settings& settings, uint32_t codePage,
             ProgressReport& report, const Options& options, const Environment& env,
             Console& console) {
  report.Finish();
  const bool utf8 = options.compress;
  if (outcome.message == BuildMessage::kHeaderTextNotUtf8 ||
      outcome.message == BuildMessage::kHeaderTextTooLong) {
    console.Err(HeaderTextLine(outcome, settings, codePage, utf8));
    return kExitFailed;
  }
  const auto shown = utf8 ? ShownPathFromWorkingDirectoryUtf8 : PathFromWorkingDirectory;
  if (!outcome.file.empty() && outcome.message != BuildMessage::kCannotEnterFolder) {
    outcome.file = shown(report.folder(), outcome.file);
  } else if (utf8 && !outcome.file.empty()) {
    outcome.file = ShownUtf8(outcome.file);
  }
  if (!outcome.otherFile.empty()) outcome.otherFile = shown(report.folder(), outcome.otherFile);
  const std::vector<std::string> lines = OutcomeLines(outcome, OutcomeView::kLine, env.english);
  std::string line = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) line += ": " + lines[i];
  line += "\n";
  if (!outcome.ok()) {
    console.Err(line);
    return kExitFailed;
  }
  if (!options.quiet) console.Out(line);
  return kExitOk;
}

// Format 2 (--compress, all cores) where this program has its encoder, else format 1 (several
// files copied at once where the archive takes writes at offsets, on Linux).
bool ChooseLayout(const Options& options, const Environment& env, uint32_t codePage,
                  BuildLayout* layout, Console& console) {
  if (!options.compress) {
    *layout = BuildLayout{1, MakeFormat1Writer(kWriters), env.builtInStub, Text::kNoStub, codePage};
    return true;
  }
#ifdef QRV_HAVE_FORMAT2_BUILD
  Compression compression;
  compression.level = options.level;
  compression.threads = options.threads ? options.threads : ProcessorCount();
  compression.memoryLimit = options.memory ? options.memory : DefaultMemoryLimit();
  compression.waitAndClean = options.wait;
  compression.latestTime = options.latestTime;
  // As reproducible-build tools take it: a malformed SOURCE_DATE_EPOCH stops the build.
  if (!options.hasMtime && env.hasSourceDateEpoch &&
      !ParseEpochTime(env.sourceDateEpoch, &compression.latestTime)) {
    console.Err(FormatText(Text::kBadTime, "SOURCE_DATE_EPOCH", env.sourceDateEpoch.c_str()));
    return false;
  }
  *layout = BuildLayout{2, MakeFormat2Writer(compression), env.builtInStub2, Text::kNoStub2,
                        65001};
  return true;
#else
  (void)env, (void)codePage, (void)layout;
  console.Err(TextOf(Text::kNoCompression));
  return false;
#endif
}

}  // namespace

int RunBuild(const Options& options, const Environment& env, Console& console) {
  // Format 1 holds its texts in the archive's code page, and a settings file has its values in
  // it; a compressed build's options are UTF-8 and need none (a --codepage given is still
  // checked).
  const bool utf8 = options.compress;
  uint32_t codePage = 0;
  std::unique_ptr<TextCodec> codec;
  if ((!utf8 || options.hasSettingsFile || options.codePage != 0) &&
      !ChooseCodePage(options, console, &codePage, &codec)) {
    return kExitUsage;
  }
  CodePageSource codePageTexts(codec.get());
  Utf8Source utf8Texts(codec.get());
  SettingsSource& source = utf8 ? static_cast<SettingsSource&>(utf8Texts) : codePageTexts;
  Settings settings;
  const bool read = options.hasSettingsFile
                        ? SettingsOfFile(options, codePage, source, &settings, console)
                        : SettingsOfOptions(options, codePage, source, &settings, console);
  if (!read) return kExitFailed;
  BuildLayout layout;
  if (!ChooseLayout(options, env, codePage, &layout, console)) return kExitFailed;
  // The options' form was refused already; a settings file's command is known only now.
  if (options.wait && IsBlankCommand(settings.cmd)) {
    console.Err(TextOf(Text::kWaitNeedsCommand));
    return kExitFailed;
  }
  std::string stubBytes;
  std::vector<uint8_t> customised;
  ExtractorImage image;
  if (!ImageOf(options, layout, codePage, utf8 ? nullptr : codec.get(), &stubBytes, &customised,
               &image, console)) {
    return kExitFailed;
  }
  std::unique_ptr<BuildPlatform> platform = MakeBuildPlatform(layout.namesCodePage);
  ProgressReport report(console, console.ErrIsTerminal() && !options.quiet, settings.folder, utf8);
  BuildOutcome outcome = BuildArchive(settings, image, *platform, *layout.writer, &report);
  return Finished(outcome, settings, codePage, report, options, env, console);
}

}  // namespace cli
}  // namespace qrv
