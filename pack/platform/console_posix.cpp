// The program's standard streams on the host: the C library's own, the bytes as they are.
#include <stdio.h>

#include "pack/platform/program.h"

namespace qrv {

void WriteToStdout(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

void WriteToStderr(const std::string& text) {
  fflush(stdout);
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

bool FlushStdout() { return fflush(stdout) == 0; }

}  // namespace qrv
