/*
 * Keeps an ordered list of names within a fixed size, newest first as Add builds it.
 */
#include "ui/recent.h"

namespace ui {

void RecentFileList::Add(const std::string& path) {
  if (path.empty() || size_ == 0) return;
  // An equal entry goes before the insertion, so adding b to a, b, c gives b, a, c.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (compare_(names_[i].c_str(), path.c_str()) == 0) {
      names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  names_.insert(names_.begin(), path);
  if (names_.size() > size_) names_.resize(size_);
}

void RecentFileList::Remove(size_t index) {
  if (index < names_.size()) names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(index));
}

void RecentFileList::Assign(const std::vector<std::string>& names) {
  names_.clear();
  for (const std::string& n : names) {
    if (n.empty()) continue;
    // Tested before the push, so a size of 0 keeps nothing.
    if (names_.size() == size_) break;
    names_.push_back(n);
  }
}

}  // namespace ui
