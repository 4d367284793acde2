// quorvane: build, list, verify and extract self-extracting archives from a command line.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_platform.h"
#include "cli/stub_image.h"
#ifdef _WIN32
#include "pack/platform/dll_search_win.h"
#endif

namespace {

class StdConsole : public qrv::cli::Console {
 public:
  void Out(const std::string& text) override { fwrite(text.data(), 1, text.size(), stdout); }
  void Err(const std::string& text) override {
    fflush(stdout);
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
  }
  bool ErrIsTerminal() override { return qrv::cli::StderrIsTerminal(); }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  qrv::SearchDllsInSystemOnly();  // before anything loads a DLL by name
#endif
  std::vector<bool> lost;
  std::vector<std::string> args = qrv::cli::ProgramArguments(argc, argv, &lost);
  qrv::cli::Environment env;
  env.builtInStub = qrv::cli::EmbeddedStub();
  env.builtInStub2 = qrv::cli::EmbeddedStub2();
  env.version = QRV_VERSION;
  env.englishMeanings = !qrv::cli::UserReadsJapanese();
  StdConsole console;
  int status = qrv::cli::RunMain(args, env, console, lost);
  if (fflush(stdout) != 0 && status == qrv::cli::kExitOk) status = qrv::cli::kExitFailed;
  return status;
}
