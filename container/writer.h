// Writing side of the archive layout: entry texts, the directory block, header and trailer.
// Used by the build (pack/); the extractor does not link it. What it writes is read back only
// by reader.h.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "container/layout.h"

namespace qrv {

// "%10d %s": the size right-aligned in 10 characters, one space, the bare name.
std::string FormatEntryText(uint32_t size, const std::string& name);

// The listing of one build: entry texts in order and the running length (text length + 1 each).
class DirectoryBuilder {
 public:
  void Add(const std::string& entryText);
  uint32_t entryCount() const { return uint32_t(entries_.size()); }
  uint64_t runningLength() const { return runningLength_; }
  uint64_t directoryLength() const { return runningLength_ + 1; }  // the closing NUL
  // Every text with its NUL, then one more NUL: exactly directoryLength() bytes.
  std::vector<uint8_t> Block() const;

 private:
  std::vector<std::string> entries_;
  uint64_t runningLength_ = 0;
};

namespace format1 {

// All 200 bytes: zero, then appName and commandLine each with its NUL, then the two counts.
// The caller keeps appName <= 63 and commandLine <= 127 bytes.
void EncodeHeader(const std::string& appName, const std::string& commandLine, uint32_t entryCount,
                  uint32_t directoryLength, uint8_t out[kHeaderSize]);

// "QRVA" and headerOffset.
void EncodeTrailer(uint32_t headerOffset, uint8_t out[kTrailerSize]);

}  // namespace format1

}  // namespace qrv
