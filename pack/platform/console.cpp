// The program's standard streams: the C library's own on both halves.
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
