#include "cli/stub_image.h"

namespace qrv {
namespace cli {

// Defined in the sources that cmake/embed.cmake generates from the stubs.
extern const unsigned char kEmbeddedStubBytes[];
extern const unsigned int kEmbeddedStubSize;
extern const unsigned char kEmbeddedStub2Bytes[];
extern const unsigned int kEmbeddedStub2Size;

ExtractorImage EmbeddedStub(Format format) {
  ExtractorImage image;
  const bool two = format == Format::kTwo;
  image.data = two ? kEmbeddedStub2Bytes : kEmbeddedStubBytes;
  image.size = two ? kEmbeddedStub2Size : kEmbeddedStubSize;
  return image;
}

}  // namespace cli
}  // namespace qrv
