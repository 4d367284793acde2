// Format 1's side of the build: the plain files of the source folder, as the Part's layout
// holds them (image, header, directory, the files' bytes, trailer), in one forward pass.
//
// With `copiers` over 1, several files are copied at once by the worker pool
// (platform/pool.h), each to its own place in the archive, where the output takes writes at
// given offsets (OutputFile::WritesAt). The first failure in time stops the other copiers and
// is the one reported.
#pragma once
#include <memory>

#include "pack/layout_writer.h"

namespace qrv {

std::unique_ptr<LayoutWriter> MakeFormat1Writer(unsigned copiers = 1);

}  // namespace qrv
