// The clock: the moment a message is written and its local time.
#pragma once

#include <cstdint>

namespace nota {

// A broken-down local time: year in full, month 1 to 12, day 1 to 31.
struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since 1970-01-01 00:00 UTC, and their local time.
  virtual int64_t now() = 0;
  virtual LocalTime local_time(int64_t moment) = 0;
};

}  // namespace nota
