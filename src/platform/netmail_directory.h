// The netmail directory, made current: its listing and the message file
// that comes into being there, written under a temporary name and then
// named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace nota {

enum class EntryType {
  regular,
  hidden,  // a regular file that the system's attributes hide (hidden or
           // system), where it has such attributes
  directory,
  other,
  unknown,
};

enum class Publish { ok, name_taken, failed };

class NetmailDirectory {
 public:
  virtual ~NetmailDirectory() = default;

  // Lists the current directory, "." and ".." left out. The type comes from
  // the listing itself and may be unknown; entry_type then asks the file
  // system (without following a symbolic link). False if the directory
  // can't be read or its listing breaks off.
  virtual bool list_directory(
      const std::function<void(const char* name, EntryType type)>& visit) = 0;
  virtual EntryType entry_type(const char* name) = 0;

  // Reads the first `size` bytes of the file `name` in the current
  // directory with one open and one read: a regular file only, never
  // through a link. False when there is none, it can't be read or it is
  // shorter.
  virtual bool read_file_head(const char* name, uint8_t* out, size_t size) = 0;

  // Creates a new, empty, hidden file in the current directory, under a
  // temporary name that no other file has, and returns its descriptor (-1
  // on failure). The run holds it until publish_file names it or
  // remove_file removes it, also after close_file: no other run's
  // remove_stale_temporary takes it, however old it looks.
  virtual int create_temporary(std::string* name) = 0;
  virtual bool write_file(int fd, const uint8_t* data, size_t size) = 0;
  virtual bool sync_file(int fd) = 0;
  virtual bool close_file(int fd) = 0;
  // Gives the file `from` the name `to` in one step, unless a file named
  // `to` exists: that is name_taken, and nothing changes.
  virtual Publish publish_file(const char* from, const char* to) = 0;
  virtual void remove_file(const char* name) = 0;
  // Removes `name` in the current directory if it is a killed run's
  // leftover: a regular file (not a link) under a temporary name, last
  // modified more than a day and a half ago, that no run holds. One that
  // can't be opened or whose hold can't be tested stays. Any other name is
  // left alone without a look at the file.
  virtual void remove_stale_temporary(const char* name) = 0;
  virtual void sync_current_directory() = 0;
};

}  // namespace nota
