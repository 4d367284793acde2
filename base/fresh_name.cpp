#include "base/fresh_name.h"

#include <stdio.h>

namespace qrv {

std::string FreshName(uint32_t value) {
  char name[sizeof kFreshNameShape];
  snprintf(name, sizeof name, "~qrv%08X.tmp", unsigned(value));
  return name;
}

}  // namespace qrv
