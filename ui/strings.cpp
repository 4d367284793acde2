#include "ui/strings.h"

#include <vector>

namespace ui {

std::string LoadResString(UINT id) {
  // LoadStringA cannot tell its length: grow until the text fits with room to spare.
  std::vector<char> buf(256);
  for (;;) {
    int n = LoadStringA(GetModuleHandleA(nullptr), id, buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) return std::string();
    if (static_cast<size_t>(n) < buf.size() - 2) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace ui
