#include "container/writer.h"

#include <stdio.h>
#include <string.h>

namespace qrv {

std::string FormatEntryText(uint32_t size, const std::string& name) {
  // "%10d" of a value in 0 .. 2^31 - 1 (the build refuses larger files before it gets here).
  char field[16];
  snprintf(field, sizeof field, "%10lu", static_cast<unsigned long>(size));
  std::string text(field);
  text += ' ';
  text += name;
  return text;
}

void DirectoryBuilder::Add(const std::string& entryText) {
  entries_.push_back(entryText);
  runningLength_ += uint64_t(entryText.size()) + 1;
}

std::vector<uint8_t> DirectoryBuilder::Block() const {
  std::vector<uint8_t> block;
  block.reserve(size_t(directoryLength()));
  for (const std::string& text : entries_) {
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

namespace format1 {

void EncodeHeader(const std::string& appName, const std::string& commandLine, uint32_t entryCount,
                  uint32_t directoryLength, uint8_t out[kHeaderSize]) {
  memset(out, 0, kHeaderSize);
  // The caller's limits keep each NUL inside its field; clamp anyway so a longer value can
  // never run into the next field.
  size_t n = appName.size() < kMaxAppNameLength ? appName.size() : kMaxAppNameLength;
  memcpy(out + kAppNameOffset, appName.data(), n);
  n = commandLine.size() < kMaxCommandLineLength ? commandLine.size() : kMaxCommandLineLength;
  memcpy(out + kCommandLineOffset, commandLine.data(), n);
  WriteLe32(out + kEntryCountOffset, entryCount);
  WriteLe32(out + kDirectoryLengthOffset, directoryLength);
}

void EncodeTrailer(uint32_t headerOffset, uint8_t out[kTrailerSize]) {
  memcpy(out + kTagOffset, kTag, kTagSize);
  WriteLe32(out + kHeaderOffsetOffset, headerOffset);
}

}  // namespace format1

}  // namespace qrv
