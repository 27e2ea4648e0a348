/*
 * Runs write_message in a temporary directory, with a scripted clock and scripted standard input,
 * and compares the finished 1.msg byte for byte with the expected header, control lines, text and
 * closing NUL. The fixture prepares the message and keeps its own encoding of the header, which
 * the test puts at the front of what it expects.
 */
#include "message/write_message.h"

#include <gtest/gtest.h>

#include "message/serial.h"
#include "platform/fakes/scripted_clock.h"
#include "platform/fakes/scripted_streams.h"
#include "platform/platform.h"
#include "test_support.h"

namespace nota {
namespace {

class WriteMessageTest : public TempDirTest {
 protected:
  // Writes one message into the temporary directory; returns the result.
  // (The control lines and a failed write are seen end to end.)
  FinishResult write(ScriptedStreams& console, Clock& clock, const NodeAddress& dest,
                     const NodeAddress& orig) {
    Platform& platform = native_platform();
    MessageFile file(platform, 32767);
    EXPECT_TRUE(file.create(1));
    Message message;
    message.from_name = "From";
    message.to_name = "To";
    message.subject = "Subject";
    message.dest = dest;
    message.orig = orig;
    message.time = clock.now();
    MsgHeader header;
    fill_header(message, clock.local_time(message.time), &header);
    message.serial = reserve_serial(platform, message.time);
    encode_header(header, header_);
    return write_message(console, TextMode::dos, &file, header, message);
  }

  std::string header_bytes() const {
    return std::string(reinterpret_cast<const char*>(header_), kMsgHeaderSize);
  }

  uint8_t header_[kMsgHeaderSize];
};

TEST_F(WriteMessageTest, TextAndSerial) {
  ScriptedClock clock(int64_t{0x1ABCDEF01});  // the first serial here: its low 32 bits
  ScriptedStreams console;
  // The NUL sits inside the 10 bytes of the second read, and the expected text joins x straight to
  // the run of L: the NUL and what follows it in that read, line feed included, leave no trace.
  console.stdin_reads = {"one\r\ntwo\n", std::string("x\0dropped\n", 10),
                         std::string(100, 'L') + "\nlast"};
  ASSERT_EQ(write(console, clock, {2, 3, 4, 0}, {2, 3, 5, 0}), FinishResult::ok);
  std::string expected =
      header_bytes() + "\x01INTL 2:3/4 2:3/5\r\x01MSGID: 2:3/5 ABCDEF01\r" +
      "one\rtwo\rx" + std::string(100, 'L') + "\rlast" + std::string(1, '\0');
  EXPECT_EQ(read_file("1.msg"), expected);
}

}  // namespace
}  // namespace nota
