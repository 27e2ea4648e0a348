/*
 * Checks the header through the bytes that encode_header writes after fill_header, and the date
 * string through format_date_time directly. One test compares a whole header with bytes written
 * out by hand; the others run tables of lengths and dates around the limits of the fields.
 */
#include "message/msg_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nota {
namespace {

TEST(MsgHeader, GoldenBytes) {
  MsgHeader header;
  Message message;
  message.from_name = "Kestro";
  message.to_name = "Mira Holst";
  message.subject = "Poll message";
  message.attributes.word = 0x0181;
  // The initialiser's order is zone, net, node, point. Each net and node has two different bytes,
  // so a swapped byte order or a mixed-up field changes the result; zones 1 and 2 and points 9 and
  // 5 must leave no trace.
  message.dest = NodeAddress{1, 0x1234, 0x5678, 9};
  message.orig = NodeAddress{2, 0x0102, 0x0304, 5};
  fill_header(message, LocalTime{2024, 3, 9, 7, 5, 3}, &header);

  uint8_t bytes[kMsgHeaderSize];
  encode_header(header, bytes);
  std::string expected;
  expected += std::string("Kestro") + std::string(30, '\0');              // from_name
  expected += std::string("Mira Holst") + std::string(26, '\0');          // to_name
  expected += std::string("Poll message") + std::string(60, '\0');        // subject
  expected += std::string("09 Mar 24  07:05:03") + std::string(1, '\0');  // date_time
  // The explicit length is needed because a string built from a plain literal would end at its
  // first NUL.
  expected += std::string("\x00\x00", 2);                                 // times_read
  expected += std::string("\x78\x56", 2);                                 // dest_node
  expected += std::string("\x04\x03", 2);                                 // orig_node
  expected += std::string("\x00\x00", 2);                                 // cost
  expected += std::string("\x02\x01", 2);                                 // orig_net
  expected += std::string("\x34\x12", 2);                                 // dest_net
  expected += std::string(8, '\0');        // reserved: zones and points not here
  expected += std::string("\x00\x00", 2);  // reply_to
  expected += std::string("\x81\x01", 2);  // attribute
  expected += std::string("\x00\x00", 2);  // next_reply
  // Guards the hand-written bytes themselves: a wrong padding count stops the test here, before
  // the comparison.
  ASSERT_EQ(expected.size(), kMsgHeaderSize);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), expected);
}

TEST(MsgHeader, TextFieldsKeepTheirLastByteForTheNul) {
  struct Row {
    size_t size;
    size_t kept_in_names;
    size_t kept_in_subject;
  };
  // A length of 35 is the longest that fits a name whole and 71 the longest for a subject; 36 and
  // 72 are the first to lose a character.
  const Row rows[] = {{0, 0, 0},    {35, 35, 35}, {36, 35, 36},    {40, 35, 40},
                      {71, 35, 71}, {72, 35, 71}, {100000, 35, 71}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::string text(row.size, 'x');
    MsgHeader header;
    Message message;
    message.from_name = message.to_name = message.subject = text.c_str();
    fill_header(message, LocalTime(), &header);
    uint8_t bytes[kMsgHeaderSize];
    encode_header(header, bytes);
    std::string from(reinterpret_cast<char*>(bytes) + kFromNameOffset, kFromNameSize);
    std::string subject(reinterpret_cast<char*>(bytes) + kSubjectOffset, kSubjectSize);
    EXPECT_EQ(from, std::string(row.kept_in_names, 'x') +
                        std::string(kFromNameSize - row.kept_in_names, '\0'));
    EXPECT_EQ(subject, std::string(row.kept_in_subject, 'x') +
                           std::string(kSubjectSize - row.kept_in_subject, '\0'));
  }
}

TEST(MsgHeader, DateString) {
  struct Row {
    LocalTime local;
    const char* text;
  };
  // The last row shows the century dropped: 2107 % 100 is 7, printed as 07.
  const Row rows[] = {
      {{2024, 3, 9, 7, 5, 3}, "09 Mar 24  07:05:03"},
      {{2000, 1, 1, 0, 0, 0}, "01 Jan 00  00:00:00"},
      {{1999, 12, 31, 23, 59, 59}, "31 Dec 99  23:59:59"},
      {{2107, 6, 15, 12, 30, 45}, "15 Jun 07  12:30:45"},
  };
  for (const Row& row : rows) {
    char out[kDateTimeSize];
    // Non-zero filler, so that a NUL found at index 19 must have been written by the call.
    std::memset(out, 'z', sizeof out);
    format_date_time(row.local, out);
    EXPECT_STREQ(out, row.text);
    EXPECT_EQ(std::strlen(out), 19u);
  }
}

}  // namespace
}  // namespace nota
