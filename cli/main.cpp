// quorvane: build, list, verify and extract self-extracting archives from a command line.
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/platform/program.h"
#include "cli/cli.h"
#include "cli/stub_image.h"
#ifdef _WIN32
#include "pack/platform/dll_search_win.h"
#endif

namespace {

// stdout and stderr; whether stderr is a terminal is asked once, as the process starts.
class StdConsole : public qrv::cli::Console {
 public:
  StdConsole() : errIsTerminal_(qrv::StderrIsTerminal()) {}
  void Out(const std::string& text) override { qrv::WriteToStdout(text); }
  void Err(const std::string& text) override { qrv::WriteToStderr(text); }
  bool ErrIsTerminal() override { return errIsTerminal_; }

 private:
  const bool errIsTerminal_;
};

}  // namespace

int main(int argc, char** argv) {
  qrv::PrepareProcess();
#ifdef _WIN32
  qrv::SearchDllsInSystemOnly();  // before anything loads a DLL by name
#endif
  std::vector<bool> lost;
  std::vector<std::string> args = qrv::ProgramArguments(argc, argv, &lost);
  const std::vector<std::string> utf8 = qrv::ProgramArgumentsUtf8(argc, argv);
  qrv::cli::Environment env;
  env.english = !qrv::UserReadsJapanese();
  StdConsole console;
  env.builtInStub = qrv::cli::EmbeddedStub(qrv::Format::kOne);
  env.builtInStub2 = qrv::cli::EmbeddedStub(qrv::Format::kTwo);
  env.version = QRV_VERSION;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    env.sourceDateEpoch = epoch;
    env.hasSourceDateEpoch = true;
  }
  int status = qrv::cli::RunMain(args, env, console, lost, &utf8);
  if (!qrv::FlushStdout() && status == qrv::cli::kExitOk) status = qrv::cli::kExitFailed;
  return status;
}
