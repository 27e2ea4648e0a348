// The message file in the netmail directory (the current directory): its
// number and how it comes into being. A message file is written under a
// hidden name and appears as N.msg only when it is complete, and it never
// takes the place of a file that exists.
#pragma once

#include <cstdint>
#include <string>

#include "platform/netmail_directory.h"
#include "platform/state_files.h"

namespace nota {

// Whether a directory entry's name is a message's: not hidden (no leading
// dot) and ending in ".msg" in any case. The entry counts as a message
// where it is also a regular file that the system's attributes don't hide
// (EntryType::regular): a hidden file, a link or a directory never does.
bool counts_as_message(const char* name);

// The number a message file's name stands for: its text before the first
// dot read as atoi reads it (white space, a sign, digits; none gives 0).
int64_t message_number_of(const char* name);

// The file in which tossers keep their high-water mark in a directory of
// *.msg files; they skip every message at or below it.
constexpr char kMarkFileName[] = "1.msg";

// The high-water mark in the current directory: the reply field of the
// header of a regular file 1.msg (not a link), or 0 where there is none,
// it can't be read or it is shorter than a header. A mark that would
// take the numbers beyond `highest_number` is 0 as well: the edition's
// limit stays.
int64_t high_water_mark(NetmailDirectory& directory, int32_t highest_number);

// The number for a new message in the current directory, in `next`: one
// more than the highest message number there, than the high-water mark,
// and than 1, which is the mark's file. A number above `highest_number`
// doesn't count: another edition may have written it, and this one could
// never go beyond it. NOTA's own temporary files met on the way are
// removed when they are stale. A listing that fails or breaks off is
// false, and `next` is not written. Every name the listing meets is
// also noted in `names`, where given (the serial's state lives in a name).
[[nodiscard]] bool next_message_number(NetmailDirectory& directory,
                                       int32_t highest_number, int64_t* next,
                                       NamedState* names = nullptr);

enum class FinishResult {
  ok,
  write_failed,  // a write failed, or the file could not be flushed,
                 // closed or named; nothing is left of it
  no_number,     // written, but every number up to the highest was taken
                 // meanwhile; nothing is left of it
};

// A message file being written in the current directory. It lives under a
// hidden temporary name until finish gives it its N.msg name, and it is
// removed if the run gives up on it first.
class MessageFile {
 public:
  // Numbers above `highest_number` (the edition's) can't be created.
  MessageFile(NetmailDirectory& directory, int32_t highest_number)
      : directory_(directory), highest_number_(highest_number) {}
  ~MessageFile() { discard(); }
  MessageFile(const MessageFile&) = delete;
  MessageFile& operator=(const MessageFile&) = delete;

  // Starts the file numbered `number`; false when it can't be created.
  [[nodiscard]] bool create(int64_t number);
  // Writes bytes at the end of the file; false when they didn't all reach it.
  [[nodiscard]] bool write(const uint8_t* data, size_t size);
  // Flushes the file to disk, closes it and gives it its name: its own
  // number, or the next free one when another program took that meanwhile.
  // A tosser's scan may have moved the high-water mark to or past that
  // number since it was chosen: then the named message moves on to a free
  // number above the mark, the same way (it stays where it is if it can't).
  FinishResult finish();
  // Closes and removes an unfinished file; nothing once it is finished.
  void discard();

  // "N.msg": the name the file has or will have.
  const char* name() const { return name_.c_str(); }

 private:
  void set_number(int64_t number);
  void move_above_mark();

  NetmailDirectory& directory_;
  int32_t highest_number_;
  int64_t number_ = 0;
  std::string name_;
  std::string temporary_name_;
  int fd_ = -1;
  bool finished_ = false;
};

}  // namespace nota
