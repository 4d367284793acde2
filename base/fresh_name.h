// The names fresh files are made under (pack/platform/file.h, CreateFreshFile): no system
// call, only the rule of the name.
#pragma once
#include <stdint.h>

#include <string>

namespace qrv {

// The shape of a fresh file's name: "~qrv", 8 hexadecimal digits, ".tmp".
constexpr const char kFreshNameShape[] = "~qrv00000000.tmp";

// The fresh name of `value`: "~qrv", its 8 hexadecimal digits, ".tmp" (kFreshNameShape).
std::string FreshName(uint32_t value);

// The shape of the name an archive is built under: "~qrv", 8 hexadecimal digits (upper case),
// ".quorvane-build.tmp". A build killed part way leaves it behind; the name says what it is,
// and a later build in that folder knows it for a leftover of its own kind.
constexpr const char kBuildNameShape[] = "~qrv00000000.quorvane-build.tmp";

// The build name of `value` (kBuildNameShape).
std::string FreshBuildName(uint32_t value);

// Whether `name` is exactly of kBuildNameShape: what FreshBuildName gives, nothing else.
bool IsFreshBuildName(const std::string& name);

// Whether `name` is exactly of kFreshNameShape: what FreshName gives, nothing else.
bool IsFreshName(const std::string& name);

// The shape of the staging folder an extraction on Windows writes its files in: "~qrv", 8
// letters a to p (one a hexadecimal digit), ".unpacking". The stubs and quorvane-cli.exe share
// it, and a run into a folder knows a killed run's staging folder by it.
constexpr const char kStagingNameShape[] = "~qrvaaaaaaaa.unpacking";

// The staging folder's name of `value`: its 8 hexadecimal digits as letters a to p.
std::string StagingName(uint32_t value);

// Whether `name` is exactly of kStagingNameShape.
bool IsStagingName(const std::string& name);

// How many fresh names a creation tries before it gives up: a name is passed over when
// anything (a left-over file, a dangling link) has it already.
constexpr uint32_t kFreshNameAttempts = 1000;

// The value of a process's attempt: the process id in the high digits spreads the names of
// programs side by side.
inline uint32_t FreshNameValue(uint32_t processId, uint32_t attempt) {
  return processId * 4096u + attempt;
}

}  // namespace qrv
