// Times of last write as format 2 keeps them (100 ns units since 1601-01-01 00:00 UTC, the
// unit of Windows' FILETIME), and their exchange with the POSIX seconds and nanoseconds since
// 1970. No OS calls: the build, the command line and the tests share it.
#pragma once
#include <stdint.h>

#include "container/format2.h"

namespace qrv {

// 1970-01-01 00:00 UTC in 100 ns units since 1601.
constexpr uint64_t kUnixEpochEntryTime = 116444736000000000ull;
constexpr int64_t kUnixEpochSeconds = 11644473600;  // seconds from 1601 to 1970
constexpr uint64_t kEntryTimeUnitsPerSecond = 10000000;

// A POSIX time as an entry's time: one before 1601 is 0, one beyond kMaxEntryTime is
// kMaxEntryTime (nanoseconds of 1e9 and more count as whole seconds).
inline uint64_t EntryTimeOfUnix(int64_t seconds, uint64_t nanoseconds) {
  seconds += int64_t(nanoseconds / 1000000000);
  nanoseconds %= 1000000000;
  if (seconds < -kUnixEpochSeconds) return 0;
  const uint64_t since1601 = uint64_t(seconds) + uint64_t(kUnixEpochSeconds);
  const uint64_t maxSeconds = kMaxEntryTime / kEntryTimeUnitsPerSecond;
  if (since1601 > maxSeconds) return kMaxEntryTime;
  const uint64_t t = since1601 * kEntryTimeUnitsPerSecond + nanoseconds / 100;
  return t > kMaxEntryTime ? kMaxEntryTime : t;
}

// An entry's time as POSIX seconds (negative before 1970) and nanoseconds.
inline void UnixOfEntryTime(uint64_t time, int64_t* seconds, uint32_t* nanoseconds) {
  *seconds = int64_t(time / kEntryTimeUnitsPerSecond) - kUnixEpochSeconds;
  *nanoseconds = uint32_t(time % kEntryTimeUnitsPerSecond) * 100;
}

}  // namespace qrv
