#include "base/fresh_name.h"

#include <stdio.h>

namespace qrv {

namespace {

constexpr size_t kDigitsAt = 4, kDigits = 8;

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

bool IsFreshBuildName(const std::string& name) {
  if (name.size() != sizeof kBuildNameShape - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool digit = i >= kDigitsAt && i < kDigitsAt + kDigits;
    if (digit ? !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) : c != kBuildNameShape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace qrv
