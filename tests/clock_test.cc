// End to end: the message time. The program reads the system clock once
// and writes that moment as the header's date and the MSGID serial; the
// DOS edition also stamps the semaphore with it. A preloaded clock
// (fixed_clock.cc) fixes the moment, so that the moments around and after
// January 2038, where a 32-bit time_t ends, can be tried on every build.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixed_clock.h"
#include "message/msg_header.h"
#include "message/serial.h"
#include "run_program.h"
#include "test_support.h"

namespace nota {
namespace {

class ClockTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SKIP_UNLESS_CLOCK_CAN_BE_FIXED();
    for (const char* sub : {"net", "bin", "work"}) make_dir(sub);
    write_file("sem.now", "");
    ASSERT_FALSE(
        copy_program(path("bin"), test_settings(path("net"), path("sem.now"))).empty());
  }

  RunResult run_at(int64_t moment, const std::string& edition) {
    RunOptions options;
    options.directory = path("work");
    options.environment.push_back("TZ=UTC");
    options.program_environment = fixed_clock_environment(moment);
    // Each run the first in its directory: its serial is the moment itself
    // (later ones in the same second count on, see SerialCliTest).
    serial_state(path("net"), true);
    return run_program(path("bin/" + edition), {"", "From", "To", "1:2/3", "s"}, options);
  }
};

TEST_F(ClockTest, DateSerialAndSemaphoreShowTheMoment) {
  const struct {
    int64_t moment;
    const char* date;
    const char* serial;
    const char* why;
  } rows[] = {
      {1710000000, "09 Mar 24  16:00:00", "65EC8780", "today"},
      {2147483647, "19 Jan 38  03:14:07", "7FFFFFFF", "last second of 32 bits"},
      {2147483648, "19 Jan 38  03:14:08", "80000000", "first second after"},
      {3000000000, "24 Jan 65  05:20:00", "B2D05E00", "well after 2038"},
      {4102444799, "31 Dec 99  23:59:59", "F48656FF", "last of the century"},
  };
  int number = 1;  // 1.msg is a tosser's
  for (const auto& row : rows) {
    for (const std::string edition : {"nota", "nota-dos"}) {
      SCOPED_TRACE(std::string(row.why) + ", " + edition);
      RunResult result = run_at(row.moment, edition);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, "Done.\n");
      EXPECT_EQ(result.err, "");

      std::string file = read_file("net/" + std::to_string(++number) + ".msg");
      ASSERT_GE(file.size(), kMsgHeaderSize);
      EXPECT_EQ(file.substr(kDateTimeOffset, kDateTimeSize),
                std::string(row.date) + '\0');
      EXPECT_EQ(file.substr(kMsgHeaderSize),
                "\x01INTL 1:2/3 2:5020/100\r\x01MSGID: 2:5020/100 " +
                    std::string(row.serial) + "\r" + '\0')
          << "the control lines, then the empty text's NUL";
      if (edition == "nota-dos") {
        // stat itself: std::filesystem, in a C++ library built with a
        // 32-bit time_t, can't show a moment after January 2038.
        struct stat st;
        ASSERT_EQ(::stat(path("sem.now").c_str(), &st), 0);
        EXPECT_EQ(static_cast<int64_t>(st.st_mtime), row.moment);
      }
    }
  }
}

}  // namespace
}  // namespace nota
