/*
 * Checks how the next serial follows from the clock and the state file, and which bytes count as a
 * state. The reserve_serial tests work on a real state file and read it back after the call, since
 * the file decides the serial after this one. The parse_serial_state test needs no file and passes
 * the bytes straight in.
 */
#include "message/serial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace nota {
namespace {

class SerialTest : public TempDirTest {};

TEST_F(SerialTest, TheClockOrOneAboveTheHighest) {
  // The clock is cut to 32 bits before it is compared: 0x100000005 becomes 5, which is above 0 and
  // taken as it is, but below FFFFFFF0, so that row gives FFFFFFF1.
  const struct {
    const char* state;  // nullptr: no state file
    int64_t clock;
    const char* serial;
    const char* why;
  } rows[] = {
      {nullptr, 0x2A, "0000002A", "the first in a directory: the clock"},
      {"00000010\n", 0x20, "00000020", "the clock above the highest"},
      {"00000020\n", 0x20, "00000021", "the same second"},
      {"00000030\n", 0x20, "00000031", "a clock that went back"},
      {"7FFFFFFF\n", 0x80000000, "80000000", "January 2038 is just one more"},
      {"FFFFFFFF\n", 0x10, "00000000", "one above FFFFFFFF is 00000000"},
      {"00000000\n", int64_t{0x100000005}, "00000005",
       "after February 2106 the low 32 bits count"},
      {"FFFFFFF0\n", int64_t{0x100000005}, "FFFFFFF1",
       "the clock's low bits starting again count on from the highest"},
      {nullptr, -1, "FFFFFFFF", "a moment before 1970: its low 32 bits"},
      {"0000001\n", 0x2A, "0000002A", "a damaged state: the clock"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Clears the state the previous row recorded; without this the rows that have no file would
    // count on from it.
    std::remove(kSerialFileName);
    if (row.state != nullptr) write_file(kSerialFileName, row.state);
    FakePlatform platform(&native_platform());
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X",
                  static_cast<unsigned>(reserve_serial(platform, row.clock)));
    EXPECT_EQ(std::string(serial), row.serial);
    EXPECT_EQ(read_file(kSerialFileName), std::string(row.serial) + "\n")
        << "recorded as the highest";
  }
}

TEST_F(SerialTest, AStateThatCantBeKeptLeavesTheClock) {
  write_file(kSerialFileName, "00000030\n");
  FakePlatform platform(&native_platform());
  platform.fail_state_file = true;
  // A highest of 0x30 would have led to 0x31; the failed update makes reserve_serial return the
  // bare clock instead.
  EXPECT_EQ(reserve_serial(platform, 0x20), 0x20u);
  EXPECT_EQ(read_file(kSerialFileName), "00000030\n");
}

TEST(SerialState, OnlyEightDigitsAndALineFeed) {
  // Nine bytes pass only with a line feed last, so a carriage return is refused though the size
  // fits, and ten bytes fail on size alone.
  const struct {
    std::string bytes;
    bool sound;
    uint32_t highest;
  } rows[] = {
      {"0123ABCD\n", true, 0x0123ABCD}, {"0123abcd", true, 0x0123ABCD},
      {"FFFFFFFF\n", true, 0xFFFFFFFF}, {"", false, 0},
      {"0123ABC\n", false, 0},          {"0123ABCD\n\n", false, 0},
      {"0123ABCD\r", false, 0},         {"0123ABCG\n", false, 0},
      {"+123ABCD\n", false, 0},         {"0x23ABCD\n", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    // No row expects 7, so a refusal that stored a partly read number or a 0 would show.
    uint32_t highest = 7;
    EXPECT_EQ(parse_serial_state(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                 row.bytes.size(), &highest),
              row.sound);
    EXPECT_EQ(highest, row.sound ? row.highest : 7u) << "untouched when refused";
  }
}

}  // namespace
}  // namespace nota
