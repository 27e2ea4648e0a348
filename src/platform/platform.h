// The only way from the program's logic to the operating system: console,
// clock, directories and files. The logic takes a Platform& so that tests can
// hand it a fake that records calls and fails on request. Each operating
// system has one file that implements it (platform_posix.cc, ...), chosen
// by the build; nothing else includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nota {

enum class EntryType { regular, directory, other, unknown };

// A broken-down local time: year in full, month 1 to 12, day 1 to 31.
struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct PathStatus {
  bool exists = false;
  bool regular = false;
  bool owner_writable = false;  // the owner's write bit, whoever runs us
};

enum class TailRead { ok, cant_open, too_short };

// The running program's own file. `name` is the path that messages show and
// that setup writes back to; `file` is what to open to read the program
// that runs now, which may have been replaced under its name meanwhile.
// `started_as` is the name it was started under, without directory (and
// where the system has them, without extension and in lower case): it
// chooses the edition.
struct ProgramFile {
  std::string name;
  std::string file;
  std::string started_as;
};

// Why a directory can't be made current.
enum class DirectoryProblem {
  missing,          // no such file or directory
  not_a_directory,  // a file of another kind
  denied,           // the user may not enter it (or reach it)
  other,
};

// What take_full_path makes of a typed path.
enum class PathForm {
  full,              // a full path, now in the form it is stored in
  not_full,          // not in the form of a full path here
  not_in_code_page,  // bytes that are no text of the code page the file
                     // functions take (a character cut in half, say)
};

enum class Publish { ok, name_taken, failed };

// A small state that the name of a file in the current directory holds,
// for Platform::update_named_state: the logic reads the names and chooses
// the next one.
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
enum class Rewrite { ok, cant_open, rejected };

class Platform {
 public:
  virtual ~Platform() = default;

  // Console. Output is unbuffered, so a prompt is visible before the next
  // read. read_stdin waits for input that isn't there yet and returns the
  // byte count, 0 at the end, -1 on an error.
  virtual void write_stdout(const char* data, size_t size) = 0;
  virtual long read_stdin(uint8_t* data, size_t size) = 0;

  // Clock: seconds since 1970-01-01 00:00 UTC, and their local time.
  virtual int64_t now() = 0;
  virtual LocalTime local_time(int64_t moment) = 0;

  // The current directory. remember_directory returns a handle (or -1) that
  // return_to_directory makes current again, however long its path is; it
  // stays valid to the end of the run. The logic uses them through
  // DirectoryGuard (below).
  virtual int remember_directory() = 0;
  virtual bool return_to_directory(int handle) = 0;
  virtual bool change_directory(const char* path) = 0;
  // Why change_directory(path) failed, for a caller that names the reason.
  virtual DirectoryProblem directory_problem(const char* path) = 0;
  // Where a signal that stops the run and dumps core leaves the core file:
  // the remembered directory `handle`, not the directory current then (the
  // netmail directory, say). Nothing where the system has no core files.
  virtual void set_core_directory(int handle) = 0;

  // Setup's test of a typed netmail directory or semaphore path: whether it
  // has the form of a full path on this system, in bytes the file functions
  // read as text. If so, it is turned into the form it is stored in, in
  // place and never longer; otherwise it is left as it was.
  virtual PathForm take_full_path(char* path) = 0;

  // Lists the current directory, "." and ".." left out. The type comes from
  // the listing itself and may be unknown; entry_type then asks the file
  // system (without following a symbolic link). False if the directory
  // can't be read or its listing breaks off.
  virtual bool list_directory(
      const std::function<void(const char* name, EntryType type)>& visit) = 0;
  virtual EntryType entry_type(const char* name) = 0;

  // Reads the last `size` bytes of a file.
  virtual TailRead read_file_tail(const char* path, uint8_t* out, size_t size) = 0;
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

  // The semaphore's needs.
  virtual PathStatus path_status(const char* path) = 0;
  virtual bool set_times_to_now(const char* path) = 0;
  virtual bool set_modification_time(const char* path, int64_t moment) = 0;
  virtual bool create_empty_file(const char* path) = 0;

  // The run's arguments, argument zero first, as bytes in the code page
  // that the file functions take: main's own on POSIX; on Windows those
  // of the wide command line in the OEM code page.
  virtual std::vector<std::string> arguments(int argc, char** argv) = 0;
  // Whether argument `index` of those arguments() gave holds exactly what
  // the command line held: false where the code page has no byte for one
  // of its characters and a look-alike stands in (Windows' best fit, which
  // suits a name or a subject, but makes a path name another file).
  virtual bool argument_spelled_exactly(size_t index) = 0;

  // The running program's own file, as the system names it; argv0 where the
  // system can't tell.
  virtual ProgramFile own_program(const char* argv0) = 0;

  // A program file named by `path` (not the running one), as own_program
  // names a program started from there: `name` and `file` the path as
  // given, `started_as` from its last name. Looks at no file.
  virtual ProgramFile program_file(const char* path) = 0;

  // The file of the program `name` (with the extension programs have
  // here) in the directory of the program file `program`. Looks at no
  // file.
  virtual std::string file_beside(const ProgramFile& program, const char* name) = 0;

  // Removes the old copies that replacing the program files at `programs`
  // (rewrite_file_tails) left beside them, where the system keeps a
  // replaced program that still runs (Windows: under a hidden name beside
  // its own, one for each name, and those moved aside from it because they
  // still ran when a later replacement needed the name; one search finds
  // them all). One that still runs stays for a later run, and so does one
  // whose program's name is gone: it is then that program's only whole
  // copy. Nothing where a replacement leaves nothing behind (POSIX).
  virtual void remove_old_copies(const std::vector<std::string>& programs) = 0;

  // For a run that must end at once, wherever it is: removes the files it
  // is writing that are not complete yet (the temporary file, setup's
  // copy), as a run stopped by a signal does. Allocates no memory.
  virtual void remove_unfinished_files() = 0;

  // Replaces the files at `paths` together, each (the file a link points
  // to) by a copy whose last `size` bytes have gone through `edit`, keeping
  // its owner, group, mode and extended attributes, access control lists
  // and capabilities among them (POSIX), or its attributes and the spelling
  // of its name (Windows). Other writers are locked out meanwhile. `edit`
  // sees each file's current bytes and returns false to refuse them.
  //
  // The first file must take part. One that can't be opened, that counts
  // as read-only, that the user who started the run may not write
  // (whatever rights a set-user-id copy lends), that has other names (hard
  // links, POSIX) or that can't be replaced as it was is cant_open; one
  // shorter than `size`, or whose bytes `edit` refuses, is rejected. A
  // further file takes part when it exists and `edit` takes its bytes; one
  // that would take part but can't be replaced, or can't be replaced
  // together with the others (POSIX, where one rename replaces one file
  // and none could bring back a file that an earlier one replaced), is
  // cant_open. Each file is checked and copied before any is replaced, and
  // on failure every file stays as it was; `failed`, where given, is then
  // the index in `paths` of the file that stopped it. Stale copies that
  // killed runs left beside the files are removed.
  virtual Rewrite rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                                     const std::function<bool(uint8_t* tail)>& edit,
                                     size_t* failed = nullptr) = 0;

  // The file of the program started as `name` (as ProgramFile::started_as
  // has it) beside `program`, where the system keeps each name a program
  // goes by as a file of its own (Windows, where a symbolic link needs
  // rights that an install does not have: a copy or a hard link). Empty
  // where its other names are links to the one file that runs (POSIX).
  // Looks at no file.
  virtual std::string file_for_name(const ProgramFile& program, const char* name) = 0;
};

// The directory that was current when the guard was made. Once the run
// has tried to leave it (enter), it goes back there on every way out of the
// guard's scope, or earlier through go_back, which tells whether that
// worked.
class DirectoryGuard {
 public:
  explicit DirectoryGuard(Platform& platform)
      : platform_(platform), handle_(platform.remember_directory()) {}
  ~DirectoryGuard() {
    if (away_) go_back();
  }
  DirectoryGuard(const DirectoryGuard&) = delete;
  DirectoryGuard& operator=(const DirectoryGuard&) = delete;

  // Makes `path` current; false if it can't be. Either way the guard goes
  // back (a change that failed left nothing to undo, but one more call
  // spares a case).
  bool enter(const char* path) {
    away_ = true;
    return platform_.change_directory(path);
  }

  // Makes the remembered directory current again now. False if it can't
  // be (the running user may not enter it any more): the current
  // directory then stays, and the guard doesn't try again.
  bool go_back() {
    away_ = false;
    return platform_.return_to_directory(handle_);
  }

  // The remembered directory, for Platform::set_core_directory.
  int handle() const { return handle_; }

 private:
  Platform& platform_;
  int handle_;
  bool away_ = false;
};

// The platform of the system the program was built for.
Platform& native_platform();

}  // namespace nota
