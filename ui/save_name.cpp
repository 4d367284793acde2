/*
 * Filters a title into a file name, character by character.
 */
#include "ui/save_name.h"

#include <string.h>

namespace ui {

std::string SaveNameOfTitle(const std::string& title, LeadBytePredicate isLeadByte) {
  std::string name;
  for (size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    // A lead byte that ends the title has no partner and is tested as a single byte.
    if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < title.size()) {
      name += c;
      name += title[++i];
    } else if (!strchr("\\/:*?\"<>|", c)) {
      name += c;
    }
  }
  return name;
}

}  // namespace ui
