#include "ui/file_dialog.h"

#include <commdlg.h>

#include <vector>

#include "ui/texts.h"

namespace ui {

bool PromptFileName(HWND owner, const std::string& filterName, const std::string& filterExt,
                    bool open, std::string* fileName) {
  std::string filter;
  if (!filterName.empty() && !filterExt.empty()) {
    filter += filterName;
    filter += '\0';
    filter += "*" + filterExt;
    filter += '\0';
  }
  filter += UiTexts().allFiles;
  filter += '\0';
  filter += "*.*";
  filter += '\0';
  filter += '\0';

  std::vector<char> buf(32768, '\0');
  lstrcpynA(buf.data(), fileName->c_str(), static_cast<int>(buf.size()));
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buf.data();
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  ofn.Flags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_PATHMUSTEXIST |
              (open ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT);
  std::string defExt = filterExt.size() > 1 ? filterExt.substr(1) : std::string();
  ofn.lpstrDefExt = defExt.empty() ? nullptr : defExt.c_str();
  BOOL ok = open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
  if (!ok) return false;
  *fileName = buf.data();
  return true;
}

}  // namespace ui
