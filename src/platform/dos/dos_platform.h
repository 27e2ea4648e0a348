// The platform layer of the DOS program: every service comes from DOS
// itself through int 21h (int21.h).
//
// What DOS gives, and how it serves the interface:
//   - a message file is created under a name of its own ("NOTA" and four
//     hexadecimal digits, ".TMP") with 5Bh, which never opens a file that
//     exists, flushed with 68h and named with 56h, which never replaces
//     one (files.cc);
//   - the MSGID serial's state file is NOTA.SER, updated while it is open
//     shut to every other program (state_file.cc);
//   - the current directory is global and kept per drive: the drive and
//     directory current at the start, and the directory of every drive the
//     run made current meanwhile, are current again on every way out,
//     Ctrl-C and Ctrl-Break included (directory.cc, process.cc);
//   - a critical error (int 24h) fails the call that met it, and that
//     call's failure ends the run with its line and status, instead of
//     DOS asking "Abort, Retry, Fail?" (process.cc).
//
// The files: console.cc, clock.cc (the time and the zone of TZ),
// directory.cc (the current directory and listings), paths.cc, files.cc
// (the message and semaphore files), state_file.cc, program_file.cc (the
// program's own file and its trailer) and process.cc (the command line,
// the environment, Ctrl-C and critical errors, what goes on every way
// out). Private to them: the logic never includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace nota::dos {

// ---- the clock (clock.cc) ---------------------------------------------

// A change of summer time: the d-th day of the week (0 Sunday) of week w
// (5 the last) of month m, at `time` seconds of local time.
struct Rule {
  int month, week, weekday;
  int32_t time;
};

// The time zone, from the variable TZ in its POSIX form ("EST5EDT",
// "CET-1CEST,M3.5.0,M10.5.0/3"); without TZ, the zone of New York with the
// change days of old: from the first Sunday of April to the last Sunday of
// October, at 02:00.
struct Zone {
  int32_t standard = -5 * 3600;  // local minus UTC
  int32_t summer = -4 * 3600;
  bool has_summer = true;
  Rule start = {4, 1, 0, 7200};
  Rule end = {10, 5, 0, 7200};
};

// Reads TZ's text into `zone`; false, and `zone` as it was, when the text
// is not of that form.
bool parse_zone(const char* text, Zone* zone);

// The seconds since 1970 of a local time, counted as if it were UTC.
int64_t seconds_of(const LocalTime& local);

// ---- the directory (directory.cc) -------------------------------------

// A directory entry as 4Eh and 4Fh leave it in the disk transfer area.
struct FoundEntry {
  uint8_t reserved[21];
  uint8_t attributes;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];
} __attribute__((packed));
static_assert(sizeof(FoundEntry) == 43, "the DTA's layout");

// The disk transfer area: the entry found last.
extern FoundEntry found;

// ---- the process (process.cc) -----------------------------------------

// A drive and its current directory, "X:\PATH".
struct Location {
  bool set;
  int drive;
  char path[68];
};

// The drive and directory current at the start, and the directories of the
// drives made current meanwhile, to go back to.
extern Location start_location;
extern Location other_drives[26];

// The file being written that is not complete yet: a run that ends before
// it has its name (Ctrl-C, no memory) removes it.
struct Unfinished {
  char name[13] = {};
  int handle = -1;
};
extern Unfinished unfinished;

// The program's path from the environment, or "NOTA.EXE".
std::string own_path();

class DosPlatform final : public Platform {
 public:
  DosPlatform();

  void write_stdout(const char* data, size_t size) override;
  long read_stdin(uint8_t* data, size_t size) override;

  int64_t now() override;
  LocalTime local_time(int64_t moment) override;

  int remember_directory() override;
  bool return_to_directory(int handle) override;
  bool change_directory(const char* path) override;
  DirectoryProblem directory_problem(const char* path) override;
  void set_core_directory(int) override;

  PathForm normalize_full_path(char* path) override;

  bool list_directory(
      const std::function<void(const char* name, EntryType type)>& visit) override;
  EntryType entry_type(const char* name) override;

  TailResult read_file_tail(const char* path, uint8_t* out, size_t size) override;
  bool read_file_head(const char* name, uint8_t* out, size_t size) override;

  int create_temporary(std::string* name) override;
  bool write_file(int fd, const uint8_t* data, size_t size) override;
  bool sync_file(int fd) override;
  bool close_file(int fd) override;
  Publish publish_file(const char* from, const char* to) override;
  void remove_file(const char* name) override;
  void remove_stale_temporary(const char* name) override;
  void sync_current_directory() override;

  bool update_state_file(
      const char* name, uint8_t* bytes, size_t size,
      const std::function<size_t(uint8_t* bytes, size_t size)>& update) override;

  PathStatus path_status(const char* path) override;
  bool set_times_to_now(const char* path) override;
  bool set_modification_time(const char* path, int64_t moment) override;
  bool create_empty_file(const char* path) override;

  std::vector<std::string> arguments(int, char**) override;
  bool argument_spelled_exactly(size_t) override;

  ProgramFile own_program(const char* argv0) override;
  ProgramFile program_file(const char* path) override;
  std::string file_beside(const ProgramFile& program, const char* name) override;
  void remove_old_copies(const std::vector<std::string>&) override;
  void remove_unfinished_files() override;
  TailResult rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                                const std::function<bool(uint8_t* tail)>& edit,
                                size_t* failed) override;
  std::string twin_file(const ProgramFile&, const char*) override;

 private:
  Zone zone_;
  bool input_checked_ = false;
  bool input_empty_ = false;
  bool clock_read_ = false;
  int64_t clock_moment_ = 0;
  LocalTime clock_local_;
  static constexpr int kRememberedSlots = 4;
  Location remembered_[kRememberedSlots];
  int remembered_count_ = 0;
};

}  // namespace nota::dos
