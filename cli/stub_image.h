// The extractor images this program carries: linked in on the host (generated sources made
// from the stubs at build time), resources BINARY 101 and 103 in the Windows program. Size 0
// when the program was built before the stub existed.
#pragma once

#include "container/archive.h"
#include "pack/build.h"

namespace qrv {
namespace cli {

// The stub of the format: ostrel.exe for format 1, ostrelz.exe for format 2.
ExtractorImage EmbeddedStub(Format format);

}  // namespace cli
}  // namespace qrv
