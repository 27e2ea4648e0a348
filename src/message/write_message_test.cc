#include "message/write_message.h"

#include <gtest/gtest.h>

#include "message/serial.h"
#include "test_support.h"

namespace nota {
namespace {

class WriteMessageTest : public TempDirTest {
 protected:
  // Writes one message into the temporary directory; returns the result.
  // (The control lines and a failed write are seen end to end.)
  FinishResult write(FakePlatform& platform, const NodeAddress& dest,
                     const NodeAddress& orig) {
    MessageFile file(platform, 32767);
    EXPECT_EQ(file.create(1), CreateResult::ok);
    Message message;
    message.from_name = "From";
    message.to_name = "To";
    message.subject = "Subject";
    message.dest = dest;
    message.orig = orig;
    message.time = platform.now();
    MsgHeader header;
    fill_header(message, platform.local_time(message.time), &header);
    message.serial = reserve_serial(platform, message.time);
    encode_header(header, header_);
    return write_message(platform, TextMode::dos, &file, header, message);
  }

  std::string header_bytes() const {
    return std::string(reinterpret_cast<const char*>(header_), kMsgHeaderSize);
  }

  uint8_t header_[kMsgHeaderSize];
};

TEST_F(WriteMessageTest, TextAndSerial) {
  FakePlatform platform(&native_platform());
  platform.clock = int64_t{0x1ABCDEF01};  // the first serial here: its low 32 bits
  platform.stdin_reads = {"one\r\ntwo\n", std::string("x\0dropped\n", 10),
                          std::string(100, 'L') + "\nlast"};
  ASSERT_EQ(write(platform, {2, 3, 4, 0}, {2, 3, 5, 0}), FinishResult::ok);
  std::string expected =
      header_bytes() + "\x01INTL 2:3/4 2:3/5\r\x01MSGID: 2:3/5 ABCDEF01\r" +
      "one\rtwo\rx" + std::string(100, 'L') + "\rlast" + std::string(1, '\0');
  EXPECT_EQ(read_file("1.msg"), expected);
}

}  // namespace
}  // namespace nota
