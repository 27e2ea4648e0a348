/*
 * Looks each character up in kAttributeCharacters, ignoring case, and gathers the bits of those it
 * finds.
 */
#include "message/attributes.h"

#include "ascii.h"
#include "console.h"

namespace nota {

Attributes scan_attributes(StandardStreams& console, const char* characters) {
  Attributes attributes;
  for (const char* p = characters; *p != '\0'; ++p) {
    const AttributeCharacter* hit = nullptr;
    for (const AttributeCharacter& entry : kAttributeCharacters) {
      if (entry.character == to_upper(*p)) hit = &entry;
    }
    if (hit == nullptr) {
      print(console, kUnknownAttribute, *p);
      continue;
    }
    // The bits are ORed in, so order and repeats change nothing: "CCC" gives 0x0102, as "C" does.
    attributes.word |= hit->word_bits;
    attributes.flags |= hit->flag_bits;
  }
  return attributes;
}

}  // namespace nota
