// printf into a std::string: base/'s, under the framework's name.
//
//   std::string key = ui::Format("File%u", i);
#pragma once
#include "base/format.h"

namespace ui {

using qrv::Format;

}  // namespace ui
