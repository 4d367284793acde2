// The four settings of one build, as one value: what the window program's form holds, what a
// settings file stores, what the command line gathers from its options, and what the build
// takes. appName and cmd are bytes in the archive's code page; folder and archive are paths as
// the platform spells them.
#pragma once
#include <string>

namespace qrv {

struct Settings {
  std::string appName;  // the banner text, at most kMaxAppNameLength bytes (the caller checks)
  std::string folder;   // the source folder
  std::string archive;  // the output path; a relative one lands inside the source folder
  std::string cmd;      // run after extraction, at most kMaxCommandLineLength bytes
};

}  // namespace qrv
