// What the platform layers of the systems (the files of posix/ and
// windows/) share: rules both follow the same way. Private to
// the platform layer: the logic never includes it, only those files and
// the tests that look at what they leave behind.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/platform.h"

namespace nota {

// The fields of the C library's broken-down time, counted as LocalTime
// counts them.
inline LocalTime to_local_time(const std::tm& tm) {
  LocalTime local;
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  return local;
}

// How long setup waits for the lock on the program file. The stores ahead
// of it hold the lock while they copy the file, a moment each; any user
// who may read the file may lock it too, so one held this long without
// the file changing is not a store's, and setup gives up. Each store that
// replaces the file meanwhile starts the wait anew.
constexpr int64_t kProgramLockWaitMilliseconds = 10000;

}  // namespace nota
