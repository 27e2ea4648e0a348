/*
 * Checks scan_attributes from two sides: a table of strings with their exact bits and warnings,
 * and a sweep over single bytes that holds it to a fixed list of known characters. Both compare
 * the console's whole output, so a surplus warning fails as a missing one does.
 */
#include "message/attributes.h"

#include <gtest/gtest.h>

#include "platform/fakes/scripted_streams.h"
#include "test_support.h"

namespace nota {
namespace {

struct AttributeCase {
  const char* characters;
  uint16_t word;
  uint16_t flags;
  const char* warnings;
  const char* why;
};

// Each word includes 0x0100, the local bit that Attributes starts with: "PLK" is 0x0001 | 0x0100 |
// 0x0080 = 0x0181. The last row writes its byte as \351 because an octal escape ends after three
// digits; a hex one would take in the c as well.
const AttributeCase kCases[] = {
    // clang-format off
    {"", 0x0100, 0, "", "nothing but the local bit"},
    {"PLK", 0x0181, 0, "", "private, local, kill/sent"},
    {"plk", 0x0181, 0, "", "lower case is the same"},
    {"PCAKLHFQR", 0x3b93, 0, "", "every attribute bit"},
    {"DTEU", 0x0100, 0x0f, "", "every FLAGS bit"},
    {"UD", 0x0100, 0x09, "", "FPU and DIR"},
    {"CCC", 0x0102, 0, "", "repeats"},
    {"pZ", 0x0101, 0,
     "WARNING: Unknown attribute 'Z' ignored!\n", "unknown after a known one"},
    {"b", 0x0100, 0,
     "WARNING: Unknown attribute 'b' ignored!\n", "shown as typed"},
    {"XC", 0x0102, 0,
     "WARNING: Unknown attribute 'X' ignored!\n", "the scan goes on"},
    {"1 ", 0x0100, 0,
     "WARNING: Unknown attribute '1' ignored!\n"
     "WARNING: Unknown attribute ' ' ignored!\n",
     "digits and blanks"},
    {"\351c", 0x0102, 0,
     "WARNING: Unknown attribute '\xe9' ignored!\n", "a high byte is not folded"},
    // clang-format on
};

TEST(ScanAttributes, Table) {
  for (const AttributeCase& row : kCases) {
    SCOPED_TRACE(row.why);
    ScriptedStreams console;
    Attributes attributes = scan_attributes(console, row.characters);
    EXPECT_EQ(attributes.word, row.word);
    EXPECT_EQ(attributes.flags, row.flags);
    EXPECT_EQ(console.output, row.warnings);
  }
}

TEST(ScanAttributes, EveryOtherByteIsRefused) {
  // Spelled out apart from kAttributeCharacters, so that a character added to that table or lost
  // from it fails here.
  const std::string known = "PCAKLHFQRDTEUpcaklhfqrdteu";
  // Starts at 1, since a zero byte would end the string and be scanned as an empty one.
  for (int byte = 1; byte < 256; ++byte) {
    char text[2] = {static_cast<char>(byte), '\0'};
    ScriptedStreams console;
    Attributes attributes = scan_attributes(console, text);
    bool is_known = known.find(static_cast<char>(byte)) != std::string::npos;
    EXPECT_EQ(console.output, is_known ? ""
                                       : "WARNING: Unknown attribute '" +
                                             std::string(text) + "' ignored!\n")
        << "byte " << byte;
    if (!is_known) {
      EXPECT_EQ(attributes.word, kAttributeLocal);
      EXPECT_EQ(attributes.flags, 0);
    }
    // The bits no character may set.
    EXPECT_EQ(attributes.word & 0xc46c, 0) << "byte " << byte;
  }
}

}  // namespace
}  // namespace nota
