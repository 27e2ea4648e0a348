// The clock: the time of day, its local time, and the monotonic clock that
// bounds a wait.

#include <time.h>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {

int64_t PosixPlatform::now() { return static_cast<int64_t>(::time(nullptr)); }

LocalTime PosixPlatform::local_time(int64_t moment) {
  time_t t = static_cast<time_t>(moment);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr && ::gmtime_r(&t, &tm) == nullptr)
    return LocalTime();
  return to_local_time(tm);
}

int64_t monotonic_milliseconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace posix
}  // namespace nota
