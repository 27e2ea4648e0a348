// A few bytes of state that runs in one directory keep and update one at
// a time (the MSGID serial's): in a name of the directory, or where the
// system keeps no such state in names, in a file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nota {

// A small state that the name of a file in the current directory holds,
// for StateFiles::update_named_state: the logic reads the names and
// chooses the next one.
class NamedState {
 public:
  virtual ~NamedState() = default;
  // A listing begins again: the names met so far are forgotten.
  virtual void clear() = 0;
  // A name in the directory, any name: the state knows its own.
  virtual void note(const char* name) = 0;
  // The name that holds the state now, or nullptr where none was met.
  virtual const char* current() const = 0;
  // The name that the state takes next. Where no name holds the state,
  // `earlier` holds the first `size` bytes of the lock file (where the
  // state was kept before names held it), else it is nullptr.
  virtual std::string next(const uint8_t* earlier, size_t size) = 0;
  // Names met besides the current one, removed once the state moved on.
  virtual const std::vector<std::string>& others() const = 0;
  // The name that the lock file's `bytes` tell (the runs write there the
  // name they gave, for a listing that a file system's cache kept old),
  // or "" where they tell none.
  virtual std::string name_in(const uint8_t* bytes, size_t size) const = 0;
  // The bytes that tell the name next() gave, for the lock file: their
  // count, at most `size`.
  virtual size_t describe(uint8_t* bytes, size_t size) const = 0;
};

enum class StateUpdate { ok, failed, unsupported };

class StateFiles {
 public:
  virtual ~StateFiles() = default;

  // A few bytes of state in the file `name` in the current directory, which
  // runs update one at a time. Opens it (creating it empty; never through a
  // link, nor a file with a second name), waits for the lock that other
  // runs hold while they update it (where the file system has locks; else
  // it goes on without), reads up to `size` of its first bytes
  // into `bytes` and calls `update` with their count; `update` leaves the
  // file's new content at the start of `bytes` and returns its size (at
  // most `size`), which is then all the file holds. True when the new
  // content was written; false when the file couldn't be opened, read or
  // written (`update` may not have been called). No flush to disk.
  virtual bool update_state_file(
      const char* name, uint8_t* bytes, size_t size,
      const std::function<size_t(uint8_t* bytes, size_t size)>& update) = 0;

  // Moves the state that `state` keeps in a name in the current directory
  // on to its next name, one run at a time: under the lock of the file
  // `lock_name` (created empty where it is missing, for its owner and group
  // alone; never through a link), waited for no longer than about ten
  // seconds, since another user may hold it; where the lock can't be had,
  // the update goes on without it. The name current() becomes the name
  // next() without replacing a file; where it changed meanwhile, the name
  // that the lock file tells is tried, then the directory is listed again
  // into `state` and the move is tried again; once it moved, the lock file
  // tells the new name (describe; nothing is flushed for it);
  // where no name holds the state, the next one is created. The names of
  // others() are removed then. No flush: the directory's flush that follows
  // a message's naming takes the new name along, in the order the names
  // were given. ok when the state holds its next name; failed when no name
  // could be changed or made; unsupported where the system keeps such a
  // state in a file's bytes (update_state_file).
  virtual StateUpdate update_named_state(const char* lock_name, NamedState& state) {
    (void)lock_name;
    (void)state;
    return StateUpdate::unsupported;
  }
};

}  // namespace nota
