#include "cli/stub_image.h"

#include "pack/extractor_resource.h"
#include "pack/platform/resource_win.h"

namespace qrv {
namespace cli {

namespace {

ExtractorImage ImageOf(int id) {
  const ResourceBytes stub = LoadBinaryResource(id);
  ExtractorImage image;
  image.data = stub.data;
  image.size = stub.size;
  return image;
}

}  // namespace

ExtractorImage EmbeddedStub(Format format) {
  return ImageOf(format == Format::kTwo ? IDR_BINARY_EXTRACTOR2 : IDR_BINARY_EXTRACTOR);
}

}  // namespace cli
}  // namespace qrv
