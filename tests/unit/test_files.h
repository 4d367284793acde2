// Files and folders for the tests: whole-file reads and writes, a fresh temporary folder, and
// the bytes of an archive made with the writer's pieces.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/layout.h"
#include "container/writer.h"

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

// A new folder in the system's temporary folder (TMPDIR), named `prefix`-XXXXXX, removed with
// all it holds when the object goes. `path` is its canonical path.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("no temporary folder: " + pattern);
    path = std::filesystem::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path path;
};

struct PackedFile {
  std::string name;  // bytes of the archive's code page, as given
  std::string data;
};

// image + header + directory + data + trailer, with the writer's pieces in the order the build
// writes them; nothing is checked, so damaged and hostile archives are made as easily.
inline std::vector<uint8_t> ArchiveBytes(const std::vector<uint8_t>& image,
                                         const std::vector<PackedFile>& files,
                                         const std::string& appName, const std::string& cmd) {
  DirectoryBuilder listing;
  for (const PackedFile& f : files) listing.Add(FormatEntryText(uint32_t(f.data.size()), f.name));
  std::vector<uint8_t> out = image;
  uint8_t header[kHeaderSize];
  EncodeHeader(appName, cmd, listing.entryCount(), uint32_t(listing.directoryLength()), header);
  out.insert(out.end(), header, header + kHeaderSize);
  const std::vector<uint8_t> directory = listing.Block();
  out.insert(out.end(), directory.begin(), directory.end());
  for (const PackedFile& f : files) out.insert(out.end(), f.data.begin(), f.data.end());
  uint8_t trailer[kTrailerSize];
  EncodeTrailer(uint32_t(image.size()), trailer);
  out.insert(out.end(), trailer, trailer + kTrailerSize);
  return out;
}

}  // namespace testing_files
}  // namespace qrv
