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
  if (e.ok()) e = CustomiseStub(stub.data, stub.size, resources, out);
  if (!e.ok()) console.Err(ResourceErrorLine(e, options.icon, texts));
  return e.ok();
}

// The settings of `build SETTINGS.qrv`. The file holds the values in the archive's code page,
// paths as the window program would use them (a relative folder against the current
// directory, a relative archive path inside the folder).
bool SettingsOfFile(const Options& options, uint32_t codePage, TextCodec& codec,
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
  settings->appName = stored.appName;
  settings->cmd = stored.cmd;
  // Format 2 holds its texts as UTF-8: the file's texts converted from its code page.
  const struct {
    const std::string& bytes;
    std::string* text;
    Text what;
  } texts[] = {{stored.appName, &settings->appName, Text::kWhatAppName},
               {stored.cmd, &settings->cmd, Text::kWhatCommand}};
  for (const auto& t : texts) {
    if (options.compress && !codec.FromArchive(t.bytes, t.text)) {
      console.Err(
          FormatText(Text::kNotDecodable, TextOf(t.what), codePage, Escaped(t.bytes).c_str()));
      return false;
    }
    if (options.compress) *t.text = Utf8Of(*t.text);  // this program's text, as UTF-8
  }
  const struct {
    const std::string& bytes;
    std::string* path;
    Text what;
  } paths[] = {{stored.folder, &settings->folder, Text::kWhatFolder},
               {stored.archive, &settings->archive, Text::kWhatArchive}};
  for (const auto& p : paths) {
    if (!codec.FromArchive(p.bytes, p.path)) {
      console.Err(
          FormatText(Text::kNotDecodable, TextOf(p.what), codePage, Escaped(p.bytes).c_str()));
      return false;
    }
    if (options.compress) *p.path = Utf8Of(*p.path);  // format 2 opens its paths as UTF-8
  }
  return true;
}

// The settings of `build --name ... --folder ... --out ...`.
bool SettingsOfOptions(const Options& options, uint32_t codePage, TextCodec& codec,
                       Settings* settings, Console& console) {
  const struct {
    const std::string& text;
    std::string* bytes;
    Text what;
  } texts[] = {{options.name, &settings->appName, Text::kWhatAppName},
               {options.cmd, &settings->cmd, Text::kWhatCommand}};
  if (options.compress) {
    // Format 2 holds UTF-8: the command line's UTF-8 view where there is one, else this
    // program's text converted.
    const Options::Utf8Values& u = options.utf8;
    const bool view = options.hasUtf8;
    settings->appName = view ? u.name : Utf8Of(options.name);
    settings->cmd = view ? u.cmd : Utf8Of(options.cmd);
    settings->folder = AbsoluteUtf8Path(view ? u.folder : Utf8Of(options.folder));
    settings->archive = AbsoluteUtf8Path(view ? u.out : Utf8Of(options.out));
    return true;
  }
  for (const auto& t : texts) {
    if (!codec.ToArchive(t.text, t.bytes)) {
      console.Err(FormatText(Text::kNotEncodable, TextOf(t.what), codePage, t.text.c_str()));
      return false;
    }
  }
  // Paths given on the command line mean what they mean in the caller's shell.
  settings->folder = AbsolutePath(options.folder);
  settings->archive = AbsolutePath(options.out);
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

// The extractor image of a `format` build: --stub's file (its bytes into `stubBytes`), else the
// one built in; false (with the message) when there is none, or when it is our extractor of
// the other format, whose archives would always read as damaged. An image without our mark
// is taken as it is.
bool ChooseImage(const Options& options, const ExtractorImage& builtIn, Text noneText,
                 unsigned format, std::string* stubBytes, ExtractorImage* image,
                 Console& console) {
  *image = builtIn;
  if (options.hasStub) {
    if (Status s = ReadWholeFile(options.stub, stubBytes); !s) {
      console.Err(WithReason(FormatText(Text::kCannotReadStub, options.stub.c_str()), s));
      return false;
    }
    image->data = reinterpret_cast<const uint8_t*>(stubBytes->data());
    image->size = uint32_t(stubBytes->size());
  } else if (image->size == 0) {
    console.Err(TextOf(noneText));
    return false;
  }
  const unsigned reads = StubFormatOf(image->data, image->size);
  if (reads != 0 && reads != format) {
    console.Err(FormatText(Text::kStubOfOtherFormat, options.stub.c_str(), reads, format,
                           format == 2 ? "ostrelz.exe" : "ostrel.exe"));
    return false;
  }
  return true;
}

// The extractor image the archive starts with (--stub, else `builtIn`), with the --icon and
// --version-info resources in place of its own. `stubBytes` and `customised` hold the bytes the
// image points at. Format 1 gives its codec (the version texts must fit its code page); format
// 2 none, its version texts taken as UTF-8 (from the command line's UTF-8 view where there is
// one).
bool ImageOf(const Options& options, const ExtractorImage& builtIn, Text noneText,
             uint32_t codePage, TextCodec* codec, std::string* stubBytes,
             std::vector<uint8_t>* customised, ExtractorImage* image, Console& console) {
  const unsigned format = codec ? 1 : 2;
  if (!ChooseImage(options, builtIn, noneText, format, stubBytes, image, console)) return false;
  std::vector<std::string> items = options.versionInfo;
  if (!codec) {
    if (options.hasUtf8) {
      items = options.utf8.versionInfo;
    } else {
      for (std::string& item : items) item = Utf8Of(item);
    }
  }
  if (options.hasIcon || !items.empty()) {
    if (!CustomiseImage(options, items, codePage, codec, *image, customised, console)) return false;
    image->data = customised->data();
    image->size = uint32_t(customised->size());
  }
  return true;
}

// A build's end: its outcome told as one line, its exit status. The line: the message (and
// its English meaning where the user does not read Japanese), then the file it names and the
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
  } else if (utf8) {
    outcome.file = ShownUtf8(outcome.file);
  }
  if (!outcome.otherFile.empty()) outcome.otherFile = shown(report.folder(), outcome.otherFile);
  const std::vector<std::string> lines = OutcomeLines(outcome, OutcomeView::kLine);
  std::string line = lines[0];
  if (env.englishMeanings) line += std::string(" (") + BuildMessageMeaning(outcome.message) + ")";
  for (size_t i = 1; i < lines.size(); ++i) line += ": " + lines[i];
  line += "\n";
  if (!outcome.ok()) {
    console.Err(line);
    return kExitFailed;
  }
  if (!options.quiet) console.Out(line);
  return kExitOk;
}

// The layout a build writes: its writer, its built-in extractor, the code page of the names
// its platform gives (format 2: UTF-8).
struct BuildLayout {
  std::unique_ptr<LayoutWriter> writer;
  ExtractorImage builtIn;
  Text noStub;
  uint32_t namesCodePage;
};

// Format 2 (--compress, all cores) where this program has its encoder, else format 1 (several
// files copied at once where the archive takes writes at offsets, on Linux).
bool ChooseLayout(const Options& options, const Environment& env, uint32_t codePage,
                  BuildLayout* layout, Console& console) {
  if (!options.compress) {
    *layout = BuildLayout{MakeFormat1Writer(kWriters), env.builtInStub, Text::kNoStub, codePage};
    return true;
  }
#ifdef QRV_HAVE_FORMAT2_BUILD
  Compression compression;
  compression.level = options.level;
  compression.threads = options.threads ? options.threads : ProcessorCount();
  compression.memoryLimit = options.memory ? options.memory : DefaultMemoryLimit();
  compression.waitAndClean = options.wait;
  *layout = BuildLayout{MakeFormat2Writer(compression), env.builtInStub2, Text::kNoStub2, 65001};
  return true;
#else
  (void)env, (void)codePage, (void)layout;
  console.Err(TextOf(Text::kNoCompression));
  return false;
#endif
}

}  // namespace

int RunBuild(const Options& options, const Environment& env, Console& console) {
  uint32_t codePage;
  std::unique_ptr<TextCodec> codec;
  if (!ChooseCodePage(options, console, &codePage, &codec)) return kExitUsage;

  // Format 1: appName and cmd in the archive's code page, folder and archive as the file
  // system spells them; format 2: all four as UTF-8.
  Settings settings;
  const bool read = options.hasSettingsFile
                        ? SettingsOfFile(options, codePage, *codec, &settings, console)
                        : SettingsOfOptions(options, codePage, *codec, &settings, console);
  if (!read) return kExitFailed;
  BuildLayout layout;
  if (!ChooseLayout(options, env, codePage, &layout, console)) return kExitFailed;
  // The options' form was refused already; a settings file's command is known only now.
  if (options.wait && IsBlankCommand(settings.cmd)) {
    console.Err(TextOf(Text::kWaitNeedsCommand));
    return kExitFailed;
  }
  const bool utf8 = options.compress;
  std::string stubBytes;
  std::vector<uint8_t> customised;
  ExtractorImage image;
  if (!ImageOf(options, layout.builtIn, layout.noStub, codePage, utf8 ? nullptr : codec.get(),
               &stubBytes, &customised, &image, console)) {
    return kExitFailed;
  }
  std::unique_ptr<BuildPlatform> platform = MakeBuildPlatform(layout.namesCodePage);
  ProgressReport report(console, console.ErrIsTerminal() && !options.quiet, settings.folder, utf8);
  BuildOutcome outcome = BuildArchive(settings, image, *platform, *layout.writer, &report);
  return Finished(outcome, settings, codePage, report, options, env, console);
}

}  // namespace cli
}  // namespace qrv
