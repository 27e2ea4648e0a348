// State files that can't be opened: every update fails and touches
// nothing.
#pragma once

#include "platform/state_files.h"

namespace nota {

class FailingStateFiles : public StateFiles {
 public:
  bool update_state_file(const char*, uint8_t*, size_t,
                         const std::function<size_t(uint8_t*, size_t)>&) override {
    return false;
  }
  StateUpdate update_named_state(const char*, NamedState&) override {
    return StateUpdate::failed;
  }
};

}  // namespace nota
