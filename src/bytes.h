// Little-endian access to byte buffers. Every record that leaves the
// program (message header, settings trailer) goes through these, so the
// host's byte order and struct padding never reach a file.
#pragma once

#include <cstdint>

namespace nota {

inline void put_le16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value & 0xff);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t get_le16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

}  // namespace nota
