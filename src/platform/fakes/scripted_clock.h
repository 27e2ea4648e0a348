// A clock for tests that stands at `moment`, whose local time is `local`.
#pragma once

#include "platform/clock.h"

namespace nota {

class ScriptedClock : public Clock {
 public:
  explicit ScriptedClock(int64_t at = 0x2a) : moment(at) {}

  int64_t now() override { return moment; }
  LocalTime local_time(int64_t) override { return local; }

  int64_t moment;
  LocalTime local;
};

}  // namespace nota
