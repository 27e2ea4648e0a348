/*
 * Runs parse_node_address over tables of texts under both scan modes. Inputs that both modes must
 * treat alike are in one table with a single expected result; inputs where they part are in
 * another with a result for each. Both tables go through expect_parse, which also checks that a
 * refused text leaves the output as it was.
 */
#include "message/node_address.h"

#include <gtest/gtest.h>

namespace nota {
namespace {

// Short names that keep the result column of the tables narrow.
constexpr bool ok = true;
constexpr bool no = false;

struct AddressCase {
  const char* text;
  bool result;
  NodeAddress expected;  // when ok
  const char* why;
};

// With an origin zone of 2.
const AddressCase kBothEditions[] = {
    {"2:345/67", ok, {2, 345, 67, 0}, "full address"},
    {"1:345/67.8", ok, {1, 345, 67, 8}, "with a point"},
    {"345/67", ok, {2, 345, 67, 0}, "default zone"},
    {"345/67.8", ok, {2, 345, 67, 8}, "default zone and a point"},
    {"2:345/67.0", ok, {2, 345, 67, 0}, "point 0 is no point"},
    {"2:345/67xy", ok, {2, 345, 67, 0}, "text after the node is ignored"},
    {"2:345/67.8xy.z", ok, {2, 345, 67, 8}, "first full stop is the point's"},
    {"2:345/67xy.z", no, {}, "a later full stop asks for the point form"},
    {"2x:345/67", ok, {2, 345, 67, 0}, "text before the colon is ignored"},
    {"2.5:345/67", ok, {2, 345, 67, 0}, "a full stop before the colon"},
    {":345/67", no, {}, "no zone number"},
    {"x:345/67", no, {}, "no digit before the colon"},
    {" :345/67", no, {}, "only white space before the colon"},
    {"2:3:345/67", no, {}, "a second colon where / is needed"},
    {"2:345", no, {}, "no node"},
    {"345/67.", no, {}, "no point number"},
    {"345 /67", no, {}, "white space before the slash"},
    {"345/ 67", ok, {2, 345, 67, 0}, "white space before a number"},
    {" \t1:\n2/3.\v4", ok, {1, 2, 3, 4}, "any white space before numbers"},
    {"65535/65535", ok, {2, 65535, 65535, 0}, "largest 16-bit numbers"},
    {"65536/1", ok, {2, 0, 1, 0}, "65536 wraps to 0"},
    {"1:65537/70000.131072", ok, {1, 1, 4464, 0}, "low 16 bits of each"},
    {"0:0/0", ok, {0, 0, 0, 0}, "zeros are accepted"},
    {"0:0/0.0", ok, {0, 0, 0, 0}, "zero point"},
    {"", no, {}, "empty text"},
    {":", no, {}, "colon alone"},
    {"/", no, {}, "slash alone"},
    {"1/", no, {}, "node missing after the slash"},
    {"1:2/3:4", ok, {1, 2, 3, 0}, "a later colon is text after the node"},
};

// Where the editions' scans differ: signs and numbers beyond 32 bits.
struct EditionCase {
  const char* text;
  // The os2 pair is expected from NumberScan::digits_wrapping, the dos pair from
  // NumberScan::signed_saturating.
  bool os2_result;
  NodeAddress os2;
  bool dos_result;
  NodeAddress dos;
  const char* why;
};

// Under the signed scan -1 is negated modulo 2^32 and cut to 16 bits, giving 65535, and -2 gives
// 65534. Beyond 32 bits the sign picks the end: 4294967296 becomes 65535 and its negative 0. The
// digits-only scan keeps the low 16 bits instead, 0 for 4294967296 and 0x0ad2 for the thirty
// digits.
const EditionCase kEditionCases[] = {
    // clang-format off
    {"+1:2/3", no, {}, ok, {1, 2, 3, 0}, "a plus sign"},
    {"-1/2", no, {}, ok, {2, 65535, 2, 0}, "minus one"},
    {"1/-2", no, {}, ok, {2, 1, 65534, 0}, "a negative node"},
    {"1/2.-0", no, {}, ok, {2, 1, 2, 0}, "minus zero"},
    {"1/- 2", no, {}, no, {}, "a sign must touch its digits"},
    {"1/+", no, {}, no, {}, "a sign without digits"},
    {"4294967295/1", ok, {2, 65535, 1, 0}, ok, {2, 65535, 1, 0},
     "largest 32-bit number"},
    {"4294967296/1", ok, {2, 0, 1, 0}, ok, {2, 65535, 1, 0},
     "beyond 32 bits: low bits or saturation"},
    {"-4294967296/1", no, {}, ok, {2, 0, 1, 0}, "a negative beyond 32 bits"},
    {"1/123456789012345678901234567890", ok, {2, 1, 0x0ad2, 0}, ok,
     {2, 1, 65535, 0}, "thirty digits"},
    // clang-format on
};

void expect_parse(const char* text, NumberScan scan, bool result,
                  const NodeAddress& expected) {
  // No row expects 7:7/7.7, so a successful parse can't pass by leaving the output alone, and a
  // partial write before a refusal shows.
  const NodeAddress untouched{7, 7, 7, 7};
  NodeAddress out = untouched;
  // The default zone 2 is what rows without a colon expect as their zone.
  EXPECT_EQ(parse_node_address(text, 2, scan, &out), result);
  if (result == ok) {
    EXPECT_EQ(out, expected);
  } else {
    EXPECT_EQ(out, untouched) << "a refusal writes nothing";
  }
}

TEST(ParseNodeAddress, SameInBothEditions) {
  for (const AddressCase& row : kBothEditions) {
    SCOPED_TRACE(std::string(row.why) + ": \"" + row.text + "\"");
    expect_parse(row.text, NumberScan::digits_wrapping, row.result, row.expected);
    // The same expectation holds here because no row has a sign before a number or a number beyond
    // 32 bits.
    expect_parse(row.text, NumberScan::signed_saturating, row.result, row.expected);
  }
}

TEST(ParseNodeAddress, SignsAndHugeNumbersPerEdition) {
  for (const EditionCase& row : kEditionCases) {
    SCOPED_TRACE(std::string(row.why) + ": \"" + row.text + "\"");
    expect_parse(row.text, NumberScan::digits_wrapping, row.os2_result, row.os2);
    expect_parse(row.text, NumberScan::signed_saturating, row.dos_result, row.dos);
  }
}

// The net has 1048576 digits. Scanning has to go through all of them to reach the slash, so a node
// of 1 shows that none were left over. The signed scan stops adding to its 64-bit magnitude once
// that passes 32 bits, so it can't overflow, and the net saturates to 65535.
TEST(ParseNodeAddress, VeryLongTextIsScannedWithoutTrouble) {
  std::string text(1 << 20, '9');
  text += "/1";
  NodeAddress out;
  EXPECT_EQ(parse_node_address(text.c_str(), 2, NumberScan::digits_wrapping, &out), ok);
  EXPECT_EQ(out.node, 1);
  EXPECT_EQ(parse_node_address(text.c_str(), 2, NumberScan::signed_saturating, &out), ok);
  EXPECT_EQ(out.net, 65535);
}

}  // namespace
}  // namespace nota
