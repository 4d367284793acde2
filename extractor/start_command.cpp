// The format-1 stub's start of its command: ANSI calls in the system code page.
#include "extractor/start_command.h"

namespace ostrel {

Outcome StartCommand(const char* command, const char* folder, const char* archiveFolder,
                     bool browse) {
  return StartCommandOf<Ansi>(command, folder, archiveFolder, browse, nullptr, nullptr);
}

}  // namespace ostrel
