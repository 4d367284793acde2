#include "cli/stub_image.h"

namespace qrv {
namespace cli {

// Defined in the source that cmake/embed.cmake generates from the stub.
extern const unsigned char kEmbeddedStubBytes[];
extern const unsigned int kEmbeddedStubSize;

ExtractorImage EmbeddedStub() {
  ExtractorImage image;
  image.data = kEmbeddedStubBytes;
  image.size = kEmbeddedStubSize;
  return image;
}

}  // namespace cli
}  // namespace qrv
