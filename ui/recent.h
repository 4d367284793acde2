// The recent-file list: most recent first, at most `size` names, no name twice.
//
//   ui::RecentFileList mru(4, &lstrcmpiA);
//   mru.Add("C:\\a.qrv");          // now first
//   mru.at(0)
//
// Portable: names are compared with the comparator given (case-blind on Windows, by
// characters of the code page).
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

namespace ui {

class RecentFileList {
 public:
  using Compare = int (*)(const char*, const char*);  // 0 when equal
  RecentFileList(size_t size, Compare compare) : size_(size), compare_(compare) {}

  void Add(const std::string& path);
  void Remove(size_t index);
  // Replaces the list (as read from the profile): empty names are skipped, the rest kept
  // in order up to the size.
  void Assign(const std::vector<std::string>& names);

  size_t count() const { return names_.size(); }
  size_t capacity() const { return size_; }
  const std::string& at(size_t i) const { return names_[i]; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  size_t size_;
  Compare compare_;
  std::vector<std::string> names_;
};

}  // namespace ui
