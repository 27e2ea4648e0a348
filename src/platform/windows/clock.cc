// The clock: the C runtime's time, and FILETIME's ticks for the file
// system's times.

#include "platform/windows/windows_platform.h"

#include <time.h>

#include "platform/platform_common.h"

namespace nota::windows {
namespace {

// Seconds from 1601-01-01 (FILETIME's start) to 1970-01-01.
constexpr int64_t kFileTimeEpoch = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

}  // namespace

FILETIME file_time_of(int64_t moment) {
  uint64_t ticks = static_cast<uint64_t>((moment + kFileTimeEpoch) * kTicksPerSecond);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

int64_t moment_of(const FILETIME& ft) {
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / kTicksPerSecond) - kFileTimeEpoch;
}

int64_t WindowsPlatform::now() { return static_cast<int64_t>(::time(nullptr)); }

LocalTime WindowsPlatform::local_time(int64_t moment) {
  __time64_t t = static_cast<__time64_t>(moment);
  struct tm tm;
  if (_localtime64_s(&tm, &t) != 0 && _gmtime64_s(&tm, &t) != 0) return LocalTime();
  return to_local_time(tm);
}

}  // namespace nota::windows
