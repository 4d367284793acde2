#include "cli/stub_image.h"

namespace qrv {
namespace cli {

// Defined in the sources that cmake/embed.cmake generates from the stubs.
extern const unsigned char kEmbeddedStubBytes[];
extern const unsigned int kEmbeddedStubSize;
extern const unsigned char kEmbeddedStub2Bytes[];
extern const unsigned int kEmbeddedStub2Size;

ExtractorImage EmbeddedStub() {
  ExtractorImage image;
  image.data = kEmbeddedStubBytes;
  image.size = kEmbeddedStubSize;
  return image;
}

ExtractorImage EmbeddedStub2() {
  ExtractorImage image;
  image.data = kEmbeddedStub2Bytes;
  image.size = kEmbeddedStub2Size;
  return image;
}

}  // namespace cli
}  // namespace qrv
