#include "message/serial.h"

#include <cstring>

namespace nota {
namespace {

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool parse_hex8(const uint8_t* bytes, uint32_t* out) {
  uint32_t value = 0;
  for (size_t i = 0; i < 8; ++i) {
    int digit = hex_value(bytes[i]);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *out = value;
  return true;
}

// The serial of a message written at `clock`, with `highest` the highest
// written before (if `known`). Unsigned 32 bits wrap: in February 2106
// the clock's low bits start again from 0, far below the highest, and the
// serials count on through FFFFFFFF to 00000000, above which the clock
// then is again.
uint32_t serial_after(uint32_t clock, bool known, uint32_t highest) {
  return known && clock <= highest ? highest + 1 : clock;
}

}  // namespace

bool parse_serial_state(const uint8_t* bytes, size_t size, uint32_t* highest) {
  if (size != 8 && !(size == 9 && bytes[8] == '\n')) return false;
  return parse_hex8(bytes, highest);
}

bool parse_serial_name(const char* name, uint32_t* serial) {
  const size_t prefix = sizeof kSerialFileName - 1;
  if (std::strncmp(name, kSerialFileName, prefix) != 0 || name[prefix] != '.' ||
      std::strlen(name + prefix + 1) != 8)
    return false;
  return parse_hex8(reinterpret_cast<const uint8_t*>(name + prefix + 1), serial);
}

void SerialState::clear() {
  found_ = false;
  highest_ = 0;
  current_.clear();
  others_.clear();
}

void SerialState::note(const char* name) {
  uint32_t serial = 0;
  if (name[0] != '.' || !parse_serial_name(name, &serial)) return;
  if (!found_ || serial > highest_) {
    if (found_) others_.push_back(current_);
    found_ = true;
    highest_ = serial;
    current_ = name;
  } else {
    others_.push_back(name);
  }
}

const char* SerialState::current() const { return found_ ? current_.c_str() : nullptr; }

namespace {

// Eight upper-case hexadecimal digits.
void put_hex8(uint32_t value, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) out[i] = kDigits[(value >> (28 - 4 * i)) & 0xf];
}

std::string state_name(uint32_t serial) {
  char digits[8];
  put_hex8(serial, digits);
  return std::string(kSerialFileName) + "." + std::string(digits, sizeof digits);
}

}  // namespace

std::string SerialState::next(const uint8_t* earlier, size_t size) {
  uint32_t highest = highest_;
  bool known = found_;
  if (!known && earlier != nullptr) known = parse_serial_state(earlier, size, &highest);
  serial_ = serial_after(clock_, known, highest);
  return state_name(serial_);
}

std::string SerialState::name_in(const uint8_t* bytes, size_t size) const {
  uint32_t serial = 0;
  return parse_serial_state(bytes, size, &serial) ? state_name(serial) : "";
}

size_t SerialState::describe(uint8_t* bytes, size_t size) const {
  if (size < kSerialStateSize) return 0;
  put_hex8(serial_, reinterpret_cast<char*>(bytes));
  bytes[8] = '\n';
  return kSerialStateSize;
}

uint32_t reserve_serial(StateFiles& state_files, int64_t message_time,
                        SerialState* seen) {
  SerialState unseen;
  SerialState& state = seen != nullptr ? *seen : unseen;
  state.set_message_time(message_time);
  const uint32_t clock = static_cast<uint32_t>(message_time);
  switch (state_files.update_named_state(kSerialFileName, state)) {
    case StateUpdate::ok: return state.serial();
    case StateUpdate::failed: return clock;
    case StateUpdate::unsupported: break;
  }
  // Where the system keeps the state in the file's bytes.
  uint32_t serial = clock;
  // One byte more than the state's size, so that a longer file shows.
  uint8_t bytes[kSerialStateSize + 1];
  bool kept = state_files.update_state_file(
      kSerialFileName, bytes, sizeof bytes, [&](uint8_t* held, size_t size) {
        uint32_t highest = 0;
        const bool known = parse_serial_state(held, size, &highest);
        serial = serial_after(clock, known, highest);
        put_hex8(serial, reinterpret_cast<char*>(held));
        held[8] = '\n';
        return kSerialStateSize;
      });
  return kept ? serial : clock;
}

}  // namespace nota
