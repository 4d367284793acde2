// The format-2 stub's start of its command: the wide calls, whatever the code page.
#include "extractor/start_command.h"

namespace ostrel {

Outcome StartCommandWide(const wchar_t* command, const wchar_t* folder,
                         const wchar_t* archiveFolder, bool browse, const wchar_t* arguments,
                         HANDLE* started) {
  return StartCommandOf<Wide>(command, folder, archiveFolder, browse, arguments, started);
}

}  // namespace ostrel
