// The MSGID serial. No two messages written into one netmail directory, by
// either edition, share one: the serial is the message time's low 32 bits,
// unless that is not above the highest serial already written there; then
// it is that highest plus one. A single run in a second thus shows its
// message time, and runs in the same second, or after the clock went back,
// count on from the highest.
//
// The highest lives in the netmail directory in the name of an empty file,
// kSerialFileName, a dot and eight upper-case hexadecimal digits
// (".nota-serial.6B3BCF5D"): a name reaches the disk with the directory's
// flush that follows the naming of every message, in the order it was
// given, so after a power cut the state is never older than a message that
// survived. Runs take turns with it under the lock of the file
// kSerialFileName itself, which tells the name last given (eight digits
// and a line feed, not flushed) for a listing that a share's cache kept
// old; where no state name is there, what it holds counts (an earlier
// version kept the state there). The names start with a dot and end in neither ".msg" nor
// ".tmp": none counts as a message and no cleanup removes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/state_files.h"

namespace nota {

constexpr char kSerialFileName[] = ".nota-serial";
constexpr size_t kSerialStateSize = 9;

// The state names that a listing of the netmail directory met: the one
// with the highest serial is the state, any others are left over from runs
// that began the count at once.
class SerialState : public NamedState {
 public:
  explicit SerialState(int64_t message_time = 0)
      : clock_(static_cast<uint32_t>(message_time)) {}

  void clear() override;
  void note(const char* name) override;
  const char* current() const override;
  std::string next(const uint8_t* earlier, size_t size) override;
  const std::vector<std::string>& others() const override { return others_; }
  std::string name_in(const uint8_t* bytes, size_t size) const override;
  size_t describe(uint8_t* bytes, size_t size) const override;

  void set_message_time(int64_t message_time) {
    clock_ = static_cast<uint32_t>(message_time);
  }
  // The serial of the last name that next() gave.
  uint32_t serial() const { return serial_; }

 private:
  uint32_t clock_;
  bool found_ = false;
  uint32_t highest_ = 0;
  std::string current_;
  std::vector<std::string> others_;
  uint32_t serial_ = 0;
};

// The serial of a message written at `message_time` into the current
// directory, recorded there as the new highest. `seen` holds the state
// names that the run's listing met. A state that is missing or damaged
// counts as no highest; one that can't be read or written leaves the clock
// alone to decide, as if there were none.
uint32_t reserve_serial(StateFiles& state_files, int64_t message_time,
                        SerialState* seen = nullptr);

// The highest serial that a state file's bytes hold: eight hexadecimal
// digits in either case, perhaps followed by a line feed, and nothing else.
// False for anything else.
[[nodiscard]] bool parse_serial_state(const uint8_t* bytes, size_t size,
                                      uint32_t* highest);

// The serial that a state name holds (kSerialFileName, a dot and eight
// hexadecimal digits); false for any other name.
[[nodiscard]] bool parse_serial_name(const char* name, uint32_t* serial);

}  // namespace nota
