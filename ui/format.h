// printf into a std::string: the platform seam's, under the framework's name.
//
//   std::string key = ui::Format("File%u", i);
#pragma once
#include "pack/platform/format.h"

namespace ui {

using qrv::Format;

}  // namespace ui
