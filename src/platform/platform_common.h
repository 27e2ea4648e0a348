// What the platform layers of the systems (the files of posix/ and
// windows/) share: rules both follow the same way. Private to
// the platform layer: the logic never includes it, only those files and
// the tests that look at what they leave behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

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

// NOTA's temporary files (a message being written, setup's copy of the
// program) are named ".nota-*.tmp". A run holds its own locked from its
// creation until it has its final name or is removed, and a held file is
// never removed, however old it looks (a run may wait on its text for
// days, and the clock may jump). One that no run holds is a killed run's
// leftover; a later run removes it once it is older than this.
constexpr int64_t kStaleTemporaryAge = 36 * 60 * 60;

// How long setup waits for the lock on the program file. The stores ahead
// of it hold the lock while they copy the file, a moment each; any user
// who may read the file may lock it too, so one held this long without
// the file changing is not a store's, and setup gives up. Each store that
// replaces the file meanwhile starts the wait anew.
constexpr int64_t kProgramLockWaitMilliseconds = 10000;

// Whether a file's name (without its directory, in narrow or wide
// characters) is a temporary name.
template <typename Char>
bool is_temporary_name(const Char* name) {
  const char prefix[] = ".nota-";
  const char suffix[] = ".tmp";
  const size_t prefix_size = sizeof prefix - 1;
  const size_t suffix_size = sizeof suffix - 1;
  // The prefix first: every name of a netmail directory comes here, and
  // nearly all of them differ in their first byte.
  for (size_t i = 0; i < prefix_size; ++i) {
    if (name[i] != static_cast<Char>(prefix[i])) return false;
  }
  size_t size = prefix_size;
  while (name[size] != 0) ++size;
  if (size < prefix_size + suffix_size) return false;
  for (size_t i = 0; i < suffix_size; ++i) {
    if (name[size - suffix_size + i] != static_cast<Char>(suffix[i])) return false;
  }
  return true;
}

// A temporary name that no other process uses: the process's id, a count
// of the names this run made and a clock's reading. Creation is exclusive
// anyway; this only keeps retries rare.
inline std::string temporary_name(unsigned long process, unsigned long clock) {
  static unsigned counter = 0;
  char name[96];
  std::snprintf(name, sizeof name, ".nota-%lu-%u-%08lx.tmp", process, ++counter, clock);
  return name;
}

}  // namespace nota
