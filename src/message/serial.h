// The MSGID serial. No two messages written into one netmail directory, by
// either edition, share one: the serial is the message time's low 32 bits,
// unless that is not above the highest serial already written there; then
// it is that highest plus one. A single run in a second thus shows its
// message time, and runs in the same second, or after the clock went back,
// count on from the highest.
//
// The highest lives in the netmail directory in kSerialFileName: eight
// upper-case hexadecimal digits and a line feed. The name starting with a
// dot and ending in neither ".msg" nor ".tmp", it never counts as a message
// and no cleanup removes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace nota {

constexpr char kSerialFileName[] = ".nota-serial";
constexpr size_t kSerialStateSize = 9;

// The serial of a message written at `message_time` into the current
// directory, recorded there as the new highest. A state file that is
// missing or damaged counts as no highest; one that can't be read or
// written leaves the clock alone to decide, as if there were none.
uint32_t reserve_serial(Platform& platform, int64_t message_time);

// The highest serial that a state file's bytes hold: eight hexadecimal
// digits in either case, perhaps followed by a line feed, and nothing else.
// False for anything else.
bool parse_serial_state(const uint8_t* bytes, size_t size, uint32_t* highest);

}  // namespace nota
