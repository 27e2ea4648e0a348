/*
 * Turns a Message and its local time into the stored header in two steps: fill_header builds a
 * MsgHeader, and encode_header lays that out as the file's 190 bytes. Text is cut and zero-padded
 * in the first step, so the second can copy whole fields.
 */
#include "message/msg_header.h"

#include <cstdio>
#include <cstring>

#include "bytes.h"

namespace nota {
namespace {

template <size_t N>
void fill_text_field(char (&field)[N], const char* text) {
  // strncpy writes at most N - 1 bytes, so the last byte, the NUL behind a text that fills the
  // field, comes from here. A 40-character name keeps 35 characters.
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// Clamps before the cast; a negative value cast directly would become a huge number and overrun
// its two digits.
unsigned in_range(int value, int low, int high) {
  if (value < low) return static_cast<unsigned>(low);
  if (value > high) return static_cast<unsigned>(high);
  return static_cast<unsigned>(value);
}

}  // namespace

void format_date_time(const LocalTime& local, char (&out)[kDateTimeSize]) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The year 2107 gives 07. The remainder of a negative year is negative or 0, so -1 becomes 99.
  int year = local.year % 100;
  if (year < 0) year += 100;
  // The clamps only guard the field's width against a broken clock.
  std::snprintf(out, sizeof out, "%02u %s %02u  %02u:%02u:%02u",
                in_range(local.day, 0, 99), kMonths[in_range(local.month, 1, 12) - 1],
                static_cast<unsigned>(year), in_range(local.hour, 0, 99),
                in_range(local.minute, 0, 99), in_range(local.second, 0, 99));
}

void fill_header(const Message& message, const LocalTime& date, MsgHeader* header) {
  *header = MsgHeader();
  fill_text_field(header->from_name, message.from_name);
  fill_text_field(header->to_name, message.to_name);
  fill_text_field(header->subject, message.subject);
  header->attribute = message.attributes.word;
  header->dest_node = message.dest.node;
  header->dest_net = message.dest.net;
  header->orig_node = message.orig.node;
  header->orig_net = message.orig.net;
  format_date_time(date, header->date_time);
}

void encode_header(const MsgHeader& header, uint8_t (&out)[kMsgHeaderSize]) {
  std::memcpy(out + kFromNameOffset, header.from_name, kFromNameSize);
  std::memcpy(out + kToNameOffset, header.to_name, kToNameSize);
  std::memcpy(out + kSubjectOffset, header.subject, kSubjectSize);
  std::memcpy(out + kDateTimeOffset, header.date_time, kDateTimeSize);
  put_le16(out + kTimesReadOffset, header.times_read);
  put_le16(out + kDestNodeOffset, header.dest_node);
  put_le16(out + kOrigNodeOffset, header.orig_node);
  put_le16(out + kCostOffset, header.cost);
  // The nets go origin first, the nodes above destination first.
  put_le16(out + kOrigNetOffset, header.orig_net);
  put_le16(out + kDestNetOffset, header.dest_net);
  std::memcpy(out + kReservedOffset, header.reserved, kReservedSize);
  put_le16(out + kReplyToOffset, header.reply_to);
  put_le16(out + kAttributeOffset, header.attribute);
  put_le16(out + kNextReplyOffset, header.next_reply);
}

}  // namespace nota
