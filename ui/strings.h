// The program's string resources.
//
//   std::string title = ui::LoadResString(IDS_APP_TITLE);
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// The string resource `id` of the executable (empty when absent).
std::string LoadResString(UINT id);

}  // namespace ui
