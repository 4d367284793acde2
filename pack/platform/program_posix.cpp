// The command line's own side on POSIX hosts: UTF-8 on the terminal, iconv to and from the
// archive's code page.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pack/platform/iconv_posix.h"
#include "pack/platform/program.h"

namespace qrv {
namespace {

// Holds one converter for each direction, both opened in the constructor. Either may fail to open,
// so ok() has to be asked before the first conversion; MakeCodec does this.
class IconvCodec : public TextCodec {
 public:
  explicit IconvCodec(uint32_t codePage)
      : to_(IconvName(codePage), "UTF-8"), from_("UTF-8", IconvName(codePage)) {}
  bool ok() const { return to_.ok() && from_.ok(); }
  bool ToArchive(const std::string& text, std::string* bytes) override {
    // A result with a zero byte counts as a failure, since such a text would end early wherever it
    // is used as a C string. The output may already be filled when false comes back.
    return to_.Convert(text, bytes) && bytes->find('\0') == std::string::npos;
  }
  bool FromArchive(const std::string& bytes, std::string* text) override {
    return from_.Convert(bytes, text) && text->find('\0') == std::string::npos;
  }

 private:
  IconvConverter to_, from_;
};

}  // namespace

void PrepareProcess() { signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> ProgramArguments(int argc, char** argv, std::vector<bool>* lost) {
  // One mark per argument, so both lists share their indexes. The test on argc keeps an argc of 0
  // from becoming a huge size.
  lost->assign(argc > 1 ? size_t(argc - 1) : 0, false);
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::vector<std::string> ProgramArgumentsUtf8(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

uint32_t DefaultCodePage() { return 932; }
bool CodePageSelectable() { return true; }

std::string Utf8Of(const std::string& text) { return text; }
std::string ShownUtf8(const std::string& utf8) { return utf8; }

// The locale of messages as the C library picks it: LC_ALL, then LC_MESSAGES, then LANG.
bool UserReadsJapanese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    // The first variable that is set and not empty decides, even against Japanese: LC_ALL=C with
    // LANG=ja_JP.UTF-8 gives false.
    if (value && *value) return strncmp(value, "ja", 2) == 0;
  }
  return false;
}

std::unique_ptr<TextCodec> MakeCodec(uint32_t codePage) {
  std::unique_ptr<IconvCodec> codec(new IconvCodec(codePage));
  // One missing direction is enough to refuse the code page.
  if (!codec->ok()) return nullptr;
  return codec;
}

bool StderrIsTerminal() { return isatty(2) == 1; }

}  // namespace qrv
