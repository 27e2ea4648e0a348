#include "message/serial.h"

namespace nota {
namespace {

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool parse_serial_state(const uint8_t* bytes, size_t size, uint32_t* highest) {
  if (size != 8 && !(size == 9 && bytes[8] == '\n')) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < 8; ++i) {
    int digit = hex_value(bytes[i]);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *highest = value;
  return true;
}

uint32_t reserve_serial(Platform& platform, int64_t message_time) {
  const uint32_t clock = static_cast<uint32_t>(message_time);
  uint32_t serial = clock;
  // One byte more than the state's size, so that a longer file shows.
  uint8_t state[kSerialStateSize + 1];
  bool kept = platform.update_state_file(
      kSerialFileName, state, sizeof state, [&](uint8_t* bytes, size_t size) {
        uint32_t highest = 0;
        // Unsigned 32 bits wrap: in February 2106 the clock's low bits start
        // again from 0, far below the highest, and the serials count on
        // through FFFFFFFF to 00000000, above which the clock then is again.
        if (parse_serial_state(bytes, size, &highest) && clock <= highest)
          serial = highest + 1;
        static const char kDigits[] = "0123456789ABCDEF";
        for (int i = 0; i < 8; ++i) bytes[i] = kDigits[(serial >> (28 - 4 * i)) & 0xf];
        bytes[8] = '\n';
        return kSerialStateSize;
      });
  return kept ? serial : clock;
}

}  // namespace nota
