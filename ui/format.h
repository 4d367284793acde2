// printf into a std::string.
//
//   std::string key = ui::Format("File%u", i);
#pragma once
#include <string>

namespace ui {

std::string Format(const char* format, ...);

}  // namespace ui
