// The attribute characters of the command line: each sets a bit of the
// header's attribute word or one of the FLAGS bits, which the FLAGS control
// line spells with the keyword of its character.
#pragma once

#include <cstdint>

#include "platform/standard_streams.h"

namespace nota {

constexpr uint16_t kAttributeLocal = 0x0100;

struct AttributeCharacter {
  char character;             // in upper case; lower case means the same
  uint16_t word_bits;         // bits of the attribute word it sets
  uint16_t flag_bits;         // FLAGS bits it sets
  const char* flags_keyword;  // how the FLAGS line spells flag_bits
};

// In the order in which the FLAGS line lists its keywords.
inline constexpr AttributeCharacter kAttributeCharacters[] = {
    {'P', 0x0001, 0, nullptr},  // Private
    {'C', 0x0002, 0, nullptr},  // Crash
    {'A', 0x0010, 0, nullptr},  // FileAttach
    {'K', 0x0080, 0, nullptr},  // Kill/Sent
    {'L', 0x0100, 0, nullptr},  // Local, always set anyway
    {'H', 0x0200, 0, nullptr},  // Hold
    {'F', 0x0800, 0, nullptr},  // FileRequest
    {'Q', 0x1000, 0, nullptr},  // ReturnReceiptRequest
    {'R', 0x2000, 0, nullptr},  // ReturnReceiptResponse
    {'D', 0, 0x01, "DIR"},      // Direct
    {'T', 0, 0x02, "TFS"},      // TruncateFileSent
    {'E', 0, 0x04, "KFS"},      // EraseFileSent
    {'U', 0, 0x08, "FPU"},      // FPU
};

struct Attributes {
  uint16_t word = kAttributeLocal;  // the header's attribute field
  uint16_t flags = 0;               // FLAGS bits
};

// Turns the characters into the attribute word and the FLAGS bits, warning
// about each character it doesn't know and going on with the next one.
Attributes scan_attributes(StandardStreams& console, const char* characters);

}  // namespace nota
