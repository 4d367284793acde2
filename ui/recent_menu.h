// The recent-file list as the File menu and the profile hold it:
//
//   ui::RecentFileMenu recent(4);
//   recent.Load(profile);             // [Recent File List] File1..File4
//   recent.list().Add(path);
//   recent.UpdateMenu(&update);       // from the menu's update of ID_FILE_MRU_FILE1
//   recent.Save(profile);             // at the end; nothing is written when nothing changed
//
// Names compare case-blind, by characters of the code page. In the menu the list's items stand
// where the menu resource has ID_FILE_MRU_FILE1, as "&1 name"; while the list is empty that
// item stays, greyed, with the resource's text.
#pragma once
#include <windows.h>

#include <string>

#include "ui/ini_profile.h"
#include "ui/recent.h"
#include "ui/wnd.h"

namespace ui {

class RecentFileMenu {
 public:
  explicit RecentFileMenu(size_t count);

  RecentFileList& list() { return list_; }
  const RecentFileList& list() const { return list_; }

  void Load(Profile& profile);
  // Keys beyond the list's count are deleted.
  void Save(IniProfile& profile);
  // With a menu: rewrites its items; without: enables the command when its item exists.
  void UpdateMenu(CmdUI* update);

 private:
  RecentFileList list_;
  std::string loaded_;       // the list as read or last saved, so an unchanged list writes nothing
  std::string placeholder_;  // the recent-file item of the menu resource
  bool placeholderKnown_ = false;
};

}  // namespace ui
