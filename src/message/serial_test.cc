/*
 * Tests how a new serial number is chosen and how the highest one given so far is recorded. The
 * directory tests call reserve_serial on state in the current directory, through the native
 * platform or through a failing one; the SerialState tests feed names and bytes straight to the
 * code and touch no files. The state has two forms, a file name ending in eight hexadecimal digits
 * or the bytes of kSerialFileName, so state_in_names finds out which one the platform keeps before
 * rows are written and checked.
 */
#include "message/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fakes/failing_state_files.h"
#include "platform/platform.h"
#include "test_support.h"

namespace nota {
namespace {

class SerialTest : public TempDirTest {};

// The state names in the current directory, sorted.
std::vector<std::string> state_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 can match only at the start, so this is a prefix test. The bare name
    // of the lock file passes it too.
    if (name.rfind(kSerialFileName, 0) == 0) names.push_back(name);
  }
  // A directory is listed in no set order. Sorted, the bare name comes before the same name with
  // digits behind it, as the expected lists have it.
  std::sort(names.begin(), names.end());
  return names;
}

void remove_state() {
  // The names are collected before the first removal, so the directory is not being listed while
  // its entries go.
  for (const std::string& name : state_names()) std::remove(name.c_str());
}

// Whether this system keeps the state in a name; elsewhere (Windows) the
// bytes of kSerialFileName hold it.
bool state_in_names() {
  SerialState probe;
  const bool names = native_platform().update_named_state(kSerialFileName, probe) !=
                     StateUpdate::unsupported;
  // The probe was a real update, so whatever it left in the directory is cleared away again.
  remove_state();
  return names;
}

TEST_F(SerialTest, TheClockOrOneAboveTheHighest) {
  // The clock's low 32 bits win only when they are above the highest; otherwise the highest plus
  // one is given, modulo 2^32. So 0x100000005 counts as 5: it is above 00000000 and gives
  // 00000005, but it is below FFFFFFF0 and gives FFFFFFF1.
  const struct {
    const char* state;  // nullptr: no state name
    int64_t clock;
    const char* serial;
    const char* why;
  } rows[] = {
      {nullptr, 0x2A, "0000002A", "the first in a directory: the clock"},
      {"00000010", 0x20, "00000020", "the clock above the highest"},
      {"00000020", 0x20, "00000021", "the same second"},
      {"00000030", 0x20, "00000031", "a clock that went back"},
      {"7FFFFFFF", 0x80000000, "80000000", "January 2038 is just one more"},
      {"FFFFFFFF", 0x10, "00000000", "one above FFFFFFFF is 00000000"},
      {"00000000", int64_t{0x100000005}, "00000005",
       "after February 2106 the low 32 bits count"},
      {"FFFFFFF0", int64_t{0x100000005}, "FFFFFFF1",
       "the clock's low bits starting again count on from the highest"},
      {nullptr, -1, "FFFFFFFF", "a moment before 1970: its low 32 bits"},
  };
  const bool names = state_in_names();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    remove_state();
    SerialState seen;
    if (row.state != nullptr && names) {
      const std::string name = std::string(kSerialFileName) + "." + row.state;
      write_file(name, "");
      seen.note(name.c_str());
    } else if (row.state != nullptr) {
      write_file(kSerialFileName, std::string(row.state) + "\n");
    }
    StateFiles& state_files = native_platform();
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X",
                  static_cast<unsigned>(reserve_serial(state_files, row.clock, &seen)));
    EXPECT_EQ(std::string(serial), row.serial);
    if (names) {
      // The whole list must match, so the row's earlier name has to be gone: after 00000010 only
      // the name with 00000020 stands beside the bare one.
      EXPECT_EQ(state_names(),
                (std::vector<std::string>{
                    kSerialFileName, std::string(kSerialFileName) + "." + row.serial}))
          << "recorded as the highest, beside the lock";
    } else {
      EXPECT_EQ(read_file(kSerialFileName), std::string(row.serial) + "\n")
          << "recorded as the highest";
    }
  }
}

TEST_F(SerialTest, AStateThatCantBeKeptLeavesTheClock) {
  // Both forms of the state say 0x30, so counting on from either would give 0x31. The 0x20
  // expected below is the clock alone.
  write_file(".nota-serial.00000030", "");
  write_file(kSerialFileName, "00000030\n");
  SerialState seen;
  seen.note(".nota-serial.00000030");
  FailingStateFiles state_files;
  EXPECT_EQ(reserve_serial(state_files, 0x20, &seen), 0x20u);
  EXPECT_EQ(state_names(),
            (std::vector<std::string>{kSerialFileName, ".nota-serial.00000030"}));
  EXPECT_EQ(read_file(kSerialFileName), "00000030\n");
}

TEST(SerialState, OnlyTheHighestOfEightDigitNamesCounts) {
  // 0x10 is the clock. Of the names noted, those ending in 20, 3a and 25 count; the rest have no
  // digits, seven or nine of them, a G, no leading dot, or another name altogether.
  SerialState state(0x10);
  for (const char* name :
       {"1.msg", ".nota-serial", ".nota-serial.0000002", ".nota-serial.000000020",
        ".nota-serial.0000002G", "nota-serial.00000050", ".nota-serial.00000020",
        ".nota-serial.0000003a", ".nota-serial.00000025"})
    state.note(name);
  ASSERT_NE(state.current(), nullptr);
  // The noted name keeps its spelling, lower-case a included, while next writes its digits in
  // upper case.
  EXPECT_EQ(std::string(state.current()), ".nota-serial.0000003a");
  EXPECT_EQ(state.others(),
            (std::vector<std::string>{".nota-serial.00000020", ".nota-serial.00000025"}));
  EXPECT_EQ(state.next(nullptr, 0), ".nota-serial.0000003B");
  uint8_t told[16];
  // This tells 3B, the number next gave above, not the 3a that was noted. It is an ASSERT because
  // the lines below read kSerialStateSize bytes of the array.
  ASSERT_EQ(state.describe(told, sizeof told), kSerialStateSize);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(told), kSerialStateSize), "0000003B\n")
      << "what the lock file tells of the name given";
  EXPECT_EQ(state.name_in(told, kSerialStateSize), ".nota-serial.0000003B");
  EXPECT_EQ(state.name_in(told, 7), "") << "a damaged lock file tells none";
  state.clear();
  EXPECT_EQ(state.current(), nullptr);
  const std::string earlier = "00000040\n";
  EXPECT_EQ(state.next(reinterpret_cast<const uint8_t*>(earlier.data()), earlier.size()),
            ".nota-serial.00000041")
      << "without a name, the lock file's bytes of an earlier version count";
  // clear dropped the names but not the clock, and the 0x40 passed in above counted for that one
  // call.
  EXPECT_EQ(state.next(nullptr, 0), ".nota-serial.00000010");
}

TEST(SerialState, OnlyEightDigitsAndALineFeed) {
  // The line feed is optional, but nothing else may follow the digits. A sign or 0x is refused,
  // though strtoul would take both in base 16.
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
    // No row expects 7, so a refusal that wrote anything, even 0, would show.
    uint32_t highest = 7;
    EXPECT_EQ(parse_serial_state(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                 row.bytes.size(), &highest),
              row.sound);
    EXPECT_EQ(highest, row.sound ? row.highest : 7u) << "untouched when refused";
  }
}

}  // namespace
}  // namespace nota
