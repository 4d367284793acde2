// printf into a std::string: the one formatter of the programs' texts.
//
//   std::string line = qrv::Format("&%u ", index);
#pragma once
#include <stdarg.h>

#include <string>

namespace qrv {

std::string Format(const char* format, ...);
// The same with the arguments as a va_list (for formatters of their own texts).
std::string FormatList(const char* format, va_list args);

}  // namespace qrv
