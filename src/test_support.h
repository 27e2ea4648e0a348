// Shared pieces for the unit and the end-to-end tests: a fresh temporary
// directory made current for each test, the real platform and the fakes
// of its roles (platform/fakes/), and small helpers for files and bytes.
// Only the standard library here, so that every build of the tests can use
// it; a helper that needs the POSIX API sits beside the tests that need it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "message/node_address.h"
#include "platform/fakes/absent_program_files.h"
#include "platform/platform.h"

namespace nota {

// Each test gets a fresh directory, made current; TearDown goes back to the
// directory the test started in and removes the temporary one.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `name` in the test's directory, joined the system's way (an absolute
  // name stands for itself).
  std::string path(const std::string& name) const;
  // Makes the directory `name` (relative to the temporary one, or absolute).
  void make_dir(const std::string& name) const;
  void write_file(const std::string& name, const std::string& bytes) const;
  std::string read_file(const std::string& name) const;
  // The names in a directory, sorted.
  std::vector<std::string> list(const std::string& dir) const;
  // The same, less the serial's state that every run keeps there: what a
  // netmail directory holds besides it.
  std::vector<std::string> list_netmail(const std::string& dir) const;
  // The serial that the state in `dir` holds (its eight digits), or "" if
  // no state name is there; removes the state where `remove` is set, so
  // that the next run is the first there.
  std::string serial_state(const std::string& dir, bool remove = false) const;

  std::string dir_;
  std::string start_;
};

// Trailer bytes, for program files made by hand. An 80-byte path field:
// `text`, its NUL, then `rest` and NULs, with `last` as the field's last
// byte.
std::string path_field(const std::string& text, const std::string& rest = "",
                       char last = '\0');
// The origin as the trailer holds it: four 16-bit little-endian numbers.
std::string origin_bytes(const NodeAddress& origin);
// The whole trailer: the magic "KV", both fields (80 bytes each, as given)
// and the origin's 8 bytes.
std::string trailer_bytes(const std::string& netmail_field,
                          const std::string& semaphore_field, const std::string& origin);

// The eight hexadecimal digits of the MSGID serial in a message file's
// bytes; empty when it has no MSGID line.
std::string message_serial(const std::string& message);

// A message file's text: what follows the 190-byte header and the control
// lines (INTL, MSGID, FMPT, TOPT, FLAGS), up to the end, its NUL included.
std::string message_text(const std::string& message);

// The path with every link and "." or ".." resolved, as the system names
// the file; `path` itself when it can't be resolved.
std::string real_path(const std::string& path);

// The current directory.
std::string current_directory();

// The 16-bit little-endian number at `offset` in `bytes`.
uint16_t le16(const std::string& bytes, size_t offset);

// A file's modification time in whole seconds since 1970 (UTC), and
// setting it; -1 when the file can't be read. Links are followed. A C++
// library built with a 32-bit time_t (Debian's armhf) knows no time after
// January 2038 here.
int64_t modification_time(const std::string& path);
void set_modification_time(const std::string& path, int64_t seconds);

// The permission bits of a file (0751 and the like; links followed, 0 when
// there is no such file).
unsigned mode_of(const std::string& path);
void set_mode(const std::string& path, unsigned mode);

// Whether anything, a dangling link included, has the name `path`.
bool name_exists(const std::string& path);

}  // namespace nota
