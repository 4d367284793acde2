#include "ui/recent_menu.h"

#include <vector>

#include "ui/format.h"
#include "ui/ids.h"

namespace ui {

namespace {

constexpr char kRecentSection[] = "Recent File List";

// Paths compare case-blind, by characters of the code page.
int ComparePaths(const char* a, const char* b) { return lstrcmpiA(a, b); }

std::string Joined(const RecentFileList& list) {
  std::string all;
  for (const std::string& n : list.names()) all += n + '\n';
  return all;
}

}  // namespace

RecentFileMenu::RecentFileMenu(size_t count) : list_(count, &ComparePaths) {}

void RecentFileMenu::Load(Profile& profile) {
  std::vector<std::string> names;
  for (size_t i = 1; i <= list_.capacity(); ++i) {
    std::string key = Format("File%u", static_cast<unsigned>(i));
    names.push_back(profile.GetProfileString(kRecentSection, key.c_str(), ""));
  }
  list_.Assign(names);
  loaded_ = Joined(list_);
}

void RecentFileMenu::Save(IniProfile& profile) {
  std::string now = Joined(list_);
  if (now == loaded_) return;
  for (size_t i = 0; i < list_.capacity(); ++i) {
    std::string key = Format("File%u", static_cast<unsigned>(i + 1));
    if (i < list_.count()) {
      profile.WriteProfileString(kRecentSection, key.c_str(), list_.at(i));
    } else {
      profile.DeleteProfileKey(kRecentSection, key.c_str());
    }
  }
  loaded_ = now;  // the profile holds it now
}

void RecentFileMenu::UpdateMenu(CmdUI* update) {
  HMENU menu = update->menu;
  if (!menu) {
    update->Enable(update->id() - ID_FILE_MRU_FIRST < list_.count());
    return;
  }
  // Rewrite the menu: the list's items where the first one stands, or the greyed
  // placeholder (the item as the menu resource has it) while the list is empty.
  int position = -1;
  for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
    UINT id = GetMenuItemID(menu, i);
    if (id < ID_FILE_MRU_FIRST || id >= ID_FILE_MRU_FIRST + list_.capacity()) continue;
    if (!placeholderKnown_ && id == ID_FILE_MRU_FIRST) {
      char text[256] = {};
      GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
      placeholder_ = text;
      placeholderKnown_ = true;
    }
    DeleteMenu(menu, i, MF_BYPOSITION);
    position = i;
  }
  if (position < 0) return;
  if (list_.count() == 0) {
    InsertMenuA(menu, position, MF_BYPOSITION | MF_STRING | MF_GRAYED, ID_FILE_MRU_FIRST,
                placeholder_.c_str());
    update->Enable(false);
    return;
  }
  for (size_t i = 0; i < list_.count(); ++i) {
    // "&1 name": '&' in a name is doubled so that it shows.
    std::string text = Format("&%u ", static_cast<unsigned>(i + 1));
    for (const char* p = list_.at(i).c_str(); *p;) {
      const char* next = CharNextA(p);
      if (*p == '&') text += '&';
      text.append(p, next);
      p = next;
    }
    InsertMenuA(menu, position + static_cast<int>(i), MF_BYPOSITION | MF_STRING,
                ID_FILE_MRU_FIRST + i, text.c_str());
  }
}

}  // namespace ui
