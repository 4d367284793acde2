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

int RunMain(const std::vector<std::string>& args, const Environment& env, Console& console,
            const std::vector<bool>& lost, const std::vector<std::string>* utf8Args) {
  const ParseResult parsed = ParseArguments(args, lost, utf8Args);
  if (!parsed.ok()) {
    console.Err(parsed.error);
    if (parsed.status == kExitUsage && !args.empty()) console.Err(TextOf(Text::kTryHelp));
    return parsed.status;
  }
  return Run(parsed.options, env, console);
}

}  // namespace cli
}  // namespace qrv
