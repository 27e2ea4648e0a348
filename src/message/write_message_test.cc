#include "message/write_message.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace nota {
namespace {

class WriteMessageTest : public TempDirTest {
 protected:
  // Writes one message into the temporary directory; returns the result.
  FinishResult write(FakePlatform& platform, const NodeAddress& dest,
                     const NodeAddress& orig, uint16_t flags,
                     TextMode mode = TextMode::dos) {
    MessageFile file(platform, 32767);
    EXPECT_EQ(create_message_file(&file, 1), CreateResult::ok);
    Message message;
    message.from_name = "From";
    message.to_name = "To";
    message.subject = "Subject";
    message.attributes.flags = flags;
    message.dest = dest;
    message.orig = orig;
    MsgHeader header;
    message.time = fill_header(platform, message, &header);
    encode_header(header, header_);
    return write_message(platform, mode, &file, header, message);
  }

  std::string header_bytes() const {
    return std::string(reinterpret_cast<const char*>(header_), kMsgHeaderSize);
  }

  uint8_t header_[kMsgHeaderSize];
};

TEST_F(WriteMessageTest, ControlLines) {
  struct Row {
    NodeAddress dest;
    NodeAddress orig;
    uint16_t flags;
    const char* lines;
    const char* why;
  };
  const Row rows[] = {
      {{1, 2, 5, 0}, {1, 2, 3, 0}, 0,
       "\x01INTL 1:2/5 1:2/3\r\x01MSGID: 1:2/3 0000002A\r", "no points, no flags"},
      {{7, 8, 9, 10}, {1, 2, 3, 4}, 0,
       "\x01INTL 7:8/9 1:2/3\r\x01MSGID: 1:2/3.4 0000002A\r\x01" "FMPT 4\r"
       "\x01TOPT 10\r",
       "both points"},
      {{1, 2, 5, 0}, {1, 2, 3, 0}, 0x0f,
       "\x01INTL 1:2/5 1:2/3\r\x01MSGID: 1:2/3 0000002A\r"
       "\x01" "FLAGS DIR TFS KFS FPU\r",
       "every flag, in their fixed order"},
      {{1, 2, 5, 0}, {1, 2, 3, 0}, 0x08,
       "\x01INTL 1:2/5 1:2/3\r\x01MSGID: 1:2/3 0000002A\r\x01" "FLAGS FPU\r",
       "FPU alone"},
      {{65535, 65535, 65535, 65535}, {0, 0, 0, 0}, 0,
       "\x01INTL 65535:65535/65535 0:0/0\r\x01MSGID: 0:0/0 0000002A\r"
       "\x01TOPT 65535\r",
       "largest and smallest numbers"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    FakePlatform platform;
    ASSERT_EQ(write(platform, row.dest, row.orig, row.flags), FinishResult::ok);
    EXPECT_EQ(read_file("1.msg"), header_bytes() + row.lines + std::string(1, '\0'));
    ::unlink(path("1.msg").c_str());
  }
}

TEST_F(WriteMessageTest, TextAndSerial) {
  FakePlatform platform;
  platform.clock = int64_t{0x1ABCDEF01};  // the serial keeps the low 32 bits
  platform.stdin_reads = {"one\r\ntwo\n", std::string("x\0dropped\n", 10),
                          std::string(100, 'L') + "\nlast"};
  ASSERT_EQ(write(platform, {2, 3, 4, 0}, {2, 3, 5, 0}, 0), FinishResult::ok);
  std::string expected = header_bytes() +
                         "\x01INTL 2:3/4 2:3/5\r\x01MSGID: 2:3/5 ABCDEF01\r" +
                         "one\rtwo\rx" + std::string(100, 'L') + "\rlast" +
                         std::string(1, '\0');
  EXPECT_EQ(read_file("1.msg"), expected);
}

TEST_F(WriteMessageTest, AFailedWriteLeavesNothing) {
  // The whole message is 190 + 18 + 23 + 7000 + 1 bytes (header, INTL,
  // MSGID, text, NUL); fail it in the header, in the control lines, in the
  // text and at the very last byte.
  const long budgets[] = {0, 100, 190, 200, 5000, 7231};
  for (long budget : budgets) {
    SCOPED_TRACE(budget);
    FakePlatform platform;
    platform.stdin_reads = {std::string(7000, 't')};
    platform.write_budget = budget;
    EXPECT_EQ(write(platform, {2, 3, 4, 0}, {2, 3, 5, 0}, 0),
              FinishResult::write_failed);
    EXPECT_TRUE(list(dir_).empty());
  }
}

}  // namespace
}  // namespace nota
