// The 190-byte header of a stored message file. Numbers are unsigned 16-bit
// little-endian; zones and points are not in it (they travel in the control
// lines).
#pragma once

#include <cstddef>
#include <cstdint>

#include "message/message.h"
#include "platform/clock.h"

namespace nota {

constexpr size_t kFromNameSize = 36;
constexpr size_t kToNameSize = 36;
constexpr size_t kSubjectSize = 72;
constexpr size_t kDateTimeSize = 20;

constexpr size_t kFromNameOffset = 0;
constexpr size_t kToNameOffset = 36;
constexpr size_t kSubjectOffset = 72;
constexpr size_t kDateTimeOffset = 144;
constexpr size_t kTimesReadOffset = 164;
constexpr size_t kDestNodeOffset = 166;
constexpr size_t kOrigNodeOffset = 168;
constexpr size_t kCostOffset = 170;
constexpr size_t kOrigNetOffset = 172;
constexpr size_t kDestNetOffset = 174;
constexpr size_t kReservedOffset = 176;
constexpr size_t kReservedSize = 8;
constexpr size_t kReplyToOffset = 184;
constexpr size_t kAttributeOffset = 186;
constexpr size_t kNextReplyOffset = 188;
constexpr size_t kMsgHeaderSize = 190;

static_assert(kFromNameSize + kToNameSize + kSubjectSize + kDateTimeSize + 2 * 6 +
                      kReservedSize + 2 * 3 ==
                  kMsgHeaderSize,
              "header fields add up to 190 bytes");

struct MsgHeader {
  char from_name[kFromNameSize] = {};
  char to_name[kToNameSize] = {};
  char subject[kSubjectSize] = {};
  char date_time[kDateTimeSize] = {};
  uint16_t times_read = 0;
  uint16_t dest_node = 0;
  uint16_t orig_node = 0;
  uint16_t cost = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  uint8_t reserved[kReservedSize] = {};
  uint16_t reply_to = 0;
  uint16_t attribute = 0;
  uint16_t next_reply = 0;
};

// Fills the header from the message, with `date` (the message time as
// local time, Clock::local_time) as its date. Texts longer than their
// field lose their tail, so that each field keeps a NUL at its end.
void fill_header(const Message& message, const LocalTime& date, MsgHeader* header);

// "09 Mar 24  07:05:03": 19 characters and a NUL.
void format_date_time(const LocalTime& local, char (&out)[kDateTimeSize]);

void encode_header(const MsgHeader& header, uint8_t (&out)[kMsgHeaderSize]);

}  // namespace nota
