#include "cli/stub_image.h"

#include "pack/extractor_resource.h"
#include "pack/platform/resource_win.h"

namespace qrv {
namespace cli {

ExtractorImage EmbeddedStub() {
  const ResourceBytes stub = LoadBinaryResource(IDR_BINARY_EXTRACTOR);
  ExtractorImage image;
  image.data = stub.data;
  image.size = stub.size;
  return image;
}

}  // namespace cli
}  // namespace qrv
