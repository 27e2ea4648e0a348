// The program files: the running program's own, the others beside it, and
// reading and replacing their last bytes (where the settings live).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nota {

// What became of reading or replacing a program file's last bytes. The
// same result goes up through the settings (where the last bytes that are
// rejected hold no trailer) to the step that turns it into the run's
// ending.
enum class TailResult {
  ok,
  cant_open,     // read: the file can't be opened or read
  rejected,      // shorter than the bytes asked for, or `edit` refused them
  cant_replace,  // rewrite: a file can't be opened, written or replaced
};

// The running program's own file. `shown_path` is the path that messages
// show and that setup writes back to; `open_path` is what to open to read
// the program that runs now, which may have been replaced under its name
// meanwhile. `started_as` is the name it was started under, without
// directory (and where the system has them, without extension and in lower
// case): it chooses the edition.
struct ProgramFile {
  std::string shown_path;
  std::string open_path;
  std::string started_as;
};

class ProgramFiles {
 public:
  virtual ~ProgramFiles() = default;

  // The running program's own file, as the system names it; argv0 where the
  // system can't tell.
  virtual ProgramFile own_program(const char* argv0) = 0;

  // A program file named by `path` (not the running one), as own_program
  // names a program started from there: `shown_path` and `open_path` the path as
  // given, `started_as` from its last name. Looks at no file.
  virtual ProgramFile program_file(const char* path) = 0;

  // The file of the program `name` (with the extension programs have
  // here) in the directory of the program file `program`. Looks at no
  // file.
  virtual std::string file_beside(const ProgramFile& program, const char* name) = 0;

  // The twin of `program` that is started as `name` (as
  // ProgramFile::started_as has it): a file of its own beside it that holds
  // the same program, where the system keeps each name a program goes by
  // as a file of its own (Windows, where a symbolic link needs
  // rights that an install does not have: a copy or a hard link). Empty
  // where its other names are links to the one file that runs (POSIX).
  // Looks at no file.
  virtual std::string twin_file(const ProgramFile& program, const char* name) = 0;

  // Removes the old copies that replacing the program files at `programs`
  // (rewrite_file_tails) left beside them, where the system keeps a
  // replaced program that still runs (Windows: under a hidden name beside
  // its own, one for each name, and those moved aside from it because they
  // still ran when a later replacement needed the name; one search finds
  // them all). One that still runs stays for a later run, and so does one
  // whose program's name is gone: it is then that program's only whole
  // copy. Nothing where a replacement leaves nothing behind (POSIX).
  virtual void remove_old_copies(const std::vector<std::string>& programs) = 0;

  // Reads the last `size` bytes of a file: ok, cant_open, or rejected
  // where the file is shorter.
  virtual TailResult read_file_tail(const char* path, uint8_t* out, size_t size) = 0;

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
  // links, POSIX) or that can't be replaced as it was is cant_replace; one
  // shorter than `size`, or whose bytes `edit` refuses, is rejected. A
  // further file takes part when it exists and `edit` takes its bytes; one
  // that would take part but can't be replaced, or can't be replaced
  // together with the others (POSIX, where one rename replaces one file
  // and none could bring back a file that an earlier one replaced), is
  // cant_replace. Each file is checked and copied before any is replaced, and
  // on failure every file stays as it was; `failed`, where given, is then
  // the index in `paths` of the file that stopped it. Stale copies that
  // killed runs left beside the files are removed.
  virtual TailResult rewrite_file_tails(const std::vector<std::string>& paths,
                                        size_t size,
                                        const std::function<bool(uint8_t* tail)>& edit,
                                        size_t* failed = nullptr) = 0;
};

}  // namespace nota
