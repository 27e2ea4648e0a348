#include "message/attributes.h"

#include "console.h"

namespace nota {
namespace {

struct AttributeCharacter {
  char character;
  uint16_t word_bits;
  uint16_t flag_bits;
};

constexpr AttributeCharacter kAttributeCharacters[] = {
    {'P', 0x0001, 0},  // Private
    {'C', 0x0002, 0},  // Crash
    {'A', 0x0010, 0},  // FileAttach
    {'K', 0x0080, 0},  // Kill/Sent
    {'L', 0x0100, 0},  // Local, always set anyway
    {'H', 0x0200, 0},  // Hold
    {'F', 0x0800, 0},  // FileRequest
    {'Q', 0x1000, 0},  // ReturnReceiptRequest
    {'R', 0x2000, 0},  // ReturnReceiptResponse
    {'D', 0, kFlagDirect},
    {'T', 0, kFlagTruncateFileSent},
    {'E', 0, kFlagEraseFileSent},
    {'U', 0, kFlagFpu},
};

}  // namespace

Attributes scan_attributes(Platform& platform, const char* characters) {
  Attributes attributes;
  for (const char* p = characters; *p != '\0'; ++p) {
    char upper = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    const AttributeCharacter* hit = nullptr;
    for (const AttributeCharacter& entry : kAttributeCharacters) {
      if (entry.character == upper) hit = &entry;
    }
    if (hit == nullptr) {
      print(platform, kUnknownAttribute, *p);
      continue;
    }
    attributes.word |= hit->word_bits;
    attributes.flags |= hit->flag_bits;
  }
  return attributes;
}

}  // namespace nota
