// The attribute characters of the command line.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace nota {

constexpr uint16_t kAttributeLocal = 0x0100;

// FLAGS bits, written as the FLAGS control line.
constexpr uint16_t kFlagDirect = 0x01;            // DIR
constexpr uint16_t kFlagTruncateFileSent = 0x02;  // TFS
constexpr uint16_t kFlagEraseFileSent = 0x04;     // KFS
constexpr uint16_t kFlagFpu = 0x08;               // FPU

struct Attributes {
  uint16_t word = kAttributeLocal;  // the header's attribute field
  uint16_t flags = 0;               // FLAGS bits
};

// Turns the characters into the attribute word and the FLAGS bits, warning
// about each character it doesn't know and going on with the next one.
Attributes scan_attributes(Platform& platform, const char* characters);

}  // namespace nota
