// The extractor images this program carries: linked in on the host (generated sources made
// from the stubs at build time), resources BINARY 101 and 103 in the Windows program. Size 0
// when the program was built before the stub existed.
#pragma once

#include "pack/build.h"

namespace qrv {
namespace cli {

ExtractorImage EmbeddedStub();   // format 1 (ostrel.exe)
ExtractorImage EmbeddedStub2();  // format 2 (ostrelz.exe)

}  // namespace cli
}  // namespace qrv
