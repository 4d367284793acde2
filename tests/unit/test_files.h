// Whole-file reads and writes for the tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qrv {
namespace testing_files {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace testing_files
}  // namespace qrv
