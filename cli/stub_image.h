// The extractor image this program carries: linked in on the host (a generated source made
// from the stub at build time), resource BINARY 101 in the Windows program. Size 0 when the
// program was built before the stub existed.
#pragma once

#include "pack/build.h"

namespace qrv {
namespace cli {

ExtractorImage EmbeddedStub();

}  // namespace cli
}  // namespace qrv
