// For name_folding.py: reads a code page and then one name a line in hex, and prints the names
// in the order CompareFoldedNames gives them, the names it takes for one on one line.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "container/names.h"

int main() {
  uint32_t codePage = 0;
  std::string line;
  if (!(std::cin >> codePage)) return 2;
  std::vector<std::pair<std::string, std::string>> names;  // bytes, hex
  while (std::cin >> line) {
    std::string bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2) bytes += char(std::stoi(line.substr(i, 2), nullptr, 16));
    names.push_back({bytes, line});
  }
  auto compare = [codePage](const std::string& a, const std::string& b) {
    return qrv::CompareFoldedNames(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()), codePage);
  };
  std::sort(names.begin(), names.end(),
            [&](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
  for (size_t i = 0; i < names.size(); ++i) {
    const bool same = i > 0 && compare(names[i - 1].first, names[i].first) == 0;
    printf("%s%s", i == 0 ? "" : same ? " " : "\n", names[i].second.c_str());
  }
  printf("\n");
  return 0;
}
