#include "cli/cli.h"

#include "cli/cli_texts.h"
#include "cli/commands.h"

namespace qrv {
namespace cli {

int Run(const Options& options, const Environment& env, Console& console) {
  switch (options.command) {
    case Command::kHelp:
      console.Out(UsageText());
      return kExitOk;
    case Command::kVersion:
      console.Out(FormatText(Text::kVersion, env.version.c_str()));
      return kExitOk;
    case Command::kBuild:
      return RunBuild(options, env, console);
    case Command::kList:
      return RunList(options, console, false);
    case Command::kVerify:
      return RunList(options, console, true);
    case Command::kExtract:
      return RunExtract(options, env, console);
    case Command::kNone:
      break;
  }
  console.Err(UsageText());
  return kExitUsage;
}

namespace {

bool IsCompressedBuild(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "build") return false;
  for (const std::string& a : args) {
    if (a == "--compress" || a.compare(0, 11, "--compress=") == 0) return true;
  }
  return false;
}

// Whether args[i] is the value of an option format 2 takes as UTF-8.
bool IsUtf8Value(const std::vector<std::string>& args, size_t i) {
  for (const char* option : {"--name", "--cmd", "--folder", "--out", "--version-info"}) {
    const std::string key = option;
    if (args[i].compare(0, key.size() + 1, key + "=") == 0) return true;
    if (i > 0 && args[i - 1] == key) return true;
  }
  return false;
}

}  // namespace

int RunMain(const std::vector<std::string>& args, const Environment& env, Console& console,
            const std::vector<bool>& lost, const std::vector<std::string>* utf8Args) {
  // A format-2 build reads its texts and paths from the UTF-8 view: there they are whole,
  // whatever the code page holds.
  const bool utf8 = utf8Args && utf8Args->size() == args.size() && IsCompressedBuild(args);
  std::vector<bool> kept = lost;
  for (size_t i = 0; utf8 && i < kept.size(); ++i) kept[i] = kept[i] && !IsUtf8Value(args, i);
  ParseResult parsed = ParseArguments(args, kept);
  if (parsed.ok() && utf8 && parsed.options.compress) {
    const ParseResult view = ParseArguments(*utf8Args);
    if (view.ok()) {
      parsed.options.utf8 = {view.options.name, view.options.cmd, view.options.folder,
                             view.options.out, view.options.versionInfo};
      parsed.options.hasUtf8 = true;
    }
  }
  if (!parsed.ok()) {
    console.Err(parsed.error);
    if (parsed.status == kExitUsage && !args.empty()) console.Err(TextOf(Text::kTryHelp));
    return parsed.status;
  }
  return Run(parsed.options, env, console);
}

}  // namespace cli
}  // namespace qrv
