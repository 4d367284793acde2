/*
 * Writes a 32-bit value as 8 characters into a fixed shape, and recognises such names by comparing
 * them with the same shape, position by position. The tests look at the text alone, so a match
 * says nothing about who made the file.
 */
#include "base/fresh_name.h"

#include <stdio.h>
#include <string.h>

namespace qrv {

namespace {

constexpr size_t kDigitsAt = 4, kDigits = 8;
constexpr const char kUpperHex[] = "0123456789ABCDEF";
constexpr const char kStagingLetters[] = "abcdefghijklmnop";

// Whether `name` is `shape` (of `size` bytes with its NUL), its 8 characters from kDigitsAt
// each one of `digits`.
bool HasShape(const std::string& name, const char* shape, size_t size, const char* digits) {
  // Equal lengths keep shape[i] in range below; size counts the NUL, name.size() does not.
  if (name.size() != size - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool digit = i >= kDigitsAt && i < kDigitsAt + kDigits;
    // strchr also finds the terminating NUL, so a zero byte in the name must be ruled out first.
    if (digit ? c == 0 || !strchr(digits, c) : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

std::string FreshName(uint32_t value) {
  char name[sizeof kFreshNameShape];
  snprintf(name, sizeof name, "~qrv%08X.tmp", unsigned(value));
  return name;
}

std::string FreshBuildName(uint32_t value) {
  char name[sizeof kBuildNameShape];
  snprintf(name, sizeof name, "~qrv%08X.quorvane-build.tmp", unsigned(value));
  return name;
}

std::string StagingName(uint32_t value) {
  std::string name = kStagingNameShape;
  for (size_t i = 0; i < kDigits; ++i) {
    // Highest digit first: 0x1F gives "aaaaaabp".
    name[kDigitsAt + i] = char('a' + (value >> (4 * (kDigits - 1 - i)) & 0xF));
  }
  return name;
}

bool IsFreshBuildName(const std::string& name) {
  return HasShape(name, kBuildNameShape, sizeof kBuildNameShape, kUpperHex);
}

bool IsFreshName(const std::string& name) {
  return HasShape(name, kFreshNameShape, sizeof kFreshNameShape, kUpperHex);
}

bool IsStagingName(const std::string& name) {
  return HasShape(name, kStagingNameShape, sizeof kStagingNameShape, kStagingLetters);
}

}  // namespace qrv
