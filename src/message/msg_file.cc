#include "message/msg_file.h"

#include <cstring>

#include "ascii.h"
#include "bytes.h"
#include "message/msg_header.h"

namespace nota {
namespace {

// Far above any number that fits a message name, so saturating here
// changes no comparison that matters.
constexpr int64_t kNumberCeiling = int64_t{1} << 40;

}  // namespace

// Every name in the netmail directory passes these two, so they look at
// each byte once and call nothing but strlen.
bool counts_as_message(const char* name) {
  if (name[0] == '.') return false;
  size_t size = std::strlen(name);
  if (size < 4) return false;
  // ".msg" in any case: of all bytes, only M and m give m with the 0x20
  // bit set, and so on.
  const char* tail = name + size - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 's' &&
         (tail[3] | 0x20) == 'g';
}

int64_t message_number_of(const char* name) {
  const char* p = name;
  while (is_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  int64_t number = 0;
  for (; is_digit(*p); ++p) {
    number = number * 10 + (*p - '0');
    if (number > kNumberCeiling) number = kNumberCeiling;
  }
  return negative ? -number : number;
}

int64_t high_water_mark(NetmailDirectory& directory, int32_t highest_number) {
  uint8_t header[kMsgHeaderSize];
  if (!directory.read_file_head(kMarkFileName, header, sizeof header)) return 0;
  // An unsigned 16-bit number, little-endian.
  int64_t mark = get_le16(header + kReplyToOffset);
  return mark < highest_number ? mark : 0;
}

bool next_message_number(NetmailDirectory& directory, int32_t highest_number,
                         int64_t* next, NamedState* names) {
  // 1.msg is the mark's, never a message of ours.
  int64_t highest = 1;
  bool listed = directory.list_directory([&](const char* name, EntryType type) {
    if (names != nullptr) names->note(name);
    directory.remove_stale_temporary(name);
    if (!counts_as_message(name)) return;
    if (type == EntryType::unknown) type = directory.entry_type(name);
    // Hidden files, links and directories are no messages.
    if (type != EntryType::regular) return;
    int64_t number = message_number_of(name);
    if (number > highest && number <= highest_number) highest = number;
  });
  // A short listing would give a number below the highest one there.
  if (!listed) return false;
  int64_t mark = high_water_mark(directory, highest_number);
  *next = (mark > highest ? mark : highest) + 1;
  return true;
}

void MessageFile::set_number(int64_t number) {
  number_ = number;
  name_ = std::to_string(number) + ".msg";
}

void MessageFile::discard() {
  if (finished_) return;
  if (fd_ >= 0) {
    directory_.close_file(fd_);
    fd_ = -1;
  }
  if (!temporary_name_.empty()) {
    directory_.remove_file(temporary_name_.c_str());
    temporary_name_.clear();
  }
}

bool MessageFile::create(int64_t number) {
  if (number > highest_number_) {
    set_number(int64_t{highest_number_} + 1);
    return false;
  }
  set_number(number);
  fd_ = directory_.create_temporary(&temporary_name_);
  return fd_ >= 0;
}

bool MessageFile::write(const uint8_t* data, size_t size) {
  return fd_ >= 0 && directory_.write_file(fd_, data, size);
}

FinishResult MessageFile::finish() {
  bool synced = directory_.sync_file(fd_);
  bool closed = directory_.close_file(fd_);
  fd_ = -1;
  if (!synced || !closed) {
    discard();
    return FinishResult::write_failed;
  }
  for (;;) {
    Publish published = directory_.publish_file(temporary_name_.c_str(), name());
    if (published == Publish::ok) break;
    if (published == Publish::failed) {
      discard();
      return FinishResult::write_failed;
    }
    if (number_ >= highest_number_) {
      set_number(int64_t{highest_number_} + 1);
      discard();
      return FinishResult::no_number;
    }
    set_number(number_ + 1);
  }
  temporary_name_.clear();
  finished_ = true;
  move_above_mark();
  directory_.sync_current_directory();
  return FinishResult::ok;
}

// A tosser's scan between the listing and the naming can leave the
// message at or below the mark, where no scan looks again: one that met
// the empty claim of a share without hard links (the claim counts as a
// message that can't be read), or one that sent and removed a message
// whose number this one then took. Each move is checked again, as a move
// onto a claim can meet the same. A mark only grows here, so this ends.
void MessageFile::move_above_mark() {
  for (;;) {
    const int64_t mark = high_water_mark(directory_, highest_number_);
    if (mark < number_) return;
    const std::string from = name_;
    int64_t number = mark + 1;
    for (;;) {
      const std::string to = std::to_string(number) + ".msg";
      Publish moved = directory_.publish_file(from.c_str(), to.c_str());
      if (moved == Publish::ok) break;
      // The message stays where it is: named, if not where it is sent.
      if (moved == Publish::failed || number >= highest_number_) return;
      ++number;
    }
    set_number(number);
  }
}

}  // namespace nota
