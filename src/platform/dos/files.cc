// The files of the netmail directory: a message file is created under a
// temporary name of its own with 5Bh, flushed, and named with 56h, which
// never replaces a file; a killed run's temporary file is removed once
// it is old; the semaphore is created and stamped.

#include <cstring>

#include "message/temporary_name.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace nota::dos {
namespace {

// The date and time words of a directory entry: from 1980, in two-second
// steps.
uint16_t date_word(const LocalTime& local) {
  return static_cast<uint16_t>((local.year - 1980) << 9 | local.month << 5 | local.day);
}
uint16_t time_word(const LocalTime& local) {
  return static_cast<uint16_t>(local.hour << 11 | local.minute << 5 | local.second / 2);
}

// The local moment of a directory entry's date and time words.
int64_t entry_moment(uint16_t date, uint16_t time) {
  LocalTime local;
  local.year = 1980 + (date >> 9);
  local.month = date >> 5 & 0xf;
  local.day = date & 0x1f;
  local.hour = time >> 11;
  local.minute = time >> 5 & 0x3f;
  local.second = (time & 0x1f) * 2;
  if (local.month < 1 || local.month > 12 || local.day < 1) return 0;
  return seconds_of(local);
}

}  // namespace

// DOS has no links: a file that opens is the file of that name.
bool DosPlatform::read_file_head(const char* name, uint8_t* out, size_t size) {
  int handle = open_file(name, kRead | kDenyNone);
  if (handle < 0) return false;
  bool read = read_handle(handle, out, size) == static_cast<long>(size);
  close_handle(handle);
  return read;
}

int DosPlatform::create_temporary(std::string* name) {
  // The clock picks where the names start, so that runs at once rarely meet.
  const uint16_t first = ticks();
  for (int attempt = 0; attempt < 64; ++attempt) {
    char candidate[kShortTemporaryNameSize];
    short_temporary_name(static_cast<uint16_t>(first + attempt * 0x9e37), candidate);
    uint16_t error = 0;
    // DOS looks for Ctrl-C as a call begins, so once 5Bh has made the
    // file no way out passes before it is recorded here; recorded
    // earlier, another run's file of that name could go.
    int handle = create_new(candidate, &error);
    if (handle >= 0) {
      std::memcpy(unfinished.name, candidate, sizeof candidate);
      unfinished.handle = handle;
      *name = candidate;
      return handle;
    }
    if (error != kErrorFileExists) return -1;
  }
  return -1;
}

bool DosPlatform::write_file(int fd, const uint8_t* data, size_t size) {
  return write_handle(fd, data, size);
}

bool DosPlatform::sync_file(int fd) { return commit(fd); }

bool DosPlatform::close_file(int fd) {
  if (fd == unfinished.handle) unfinished.handle = -1;
  return close_handle(fd);
}

Publish DosPlatform::publish_file(const char* from, const char* to) {
  Registers r;
  r.ax = 0x5600;
  r.dx = near(from);
  r.di = near(to);
  if (int21(r)) {
    if (std::strcmp(from, unfinished.name) == 0) unfinished.name[0] = '\0';
    return Publish::ok;
  }
  // DOS gives the same error for a taken name as for others.
  uint8_t ignored;
  return attributes(to, &ignored) ? Publish::name_taken : Publish::failed;
}

void DosPlatform::remove_file(const char* name) {
  delete_file(name);
  if (std::strcmp(name, unfinished.name) == 0) unfinished.name[0] = '\0';
}

// Called from list_directory's visit, so the entry found last is the
// one named.
void DosPlatform::remove_stale_temporary(const char* name) {
  if (!is_short_temporary_name(name) || std::strcmp(name, unfinished.name) == 0) return;
  if (std::strcmp(name, found.name) != 0) return;
  if ((found.attributes & (kReadOnly | kHidden | kSystem | kDirectory)) != 0) return;
  now();
  if (seconds_of(clock_local_) - entry_moment(found.date, found.time) <=
      kStaleTemporaryAge)
    return;
  // Another program that has it open (a run in another DOS session)
  // keeps this open from succeeding where files are shared.
  int handle = open_file(name, kReadWrite | kDenyAll);
  if (handle < 0) return;
  close_handle(handle);
  delete_file(name);
}

// All of DOS's buffers go to the disks, the directory sectors among them.
void DosPlatform::sync_current_directory() {
  Registers r;
  r.ax = 0x0d00;
  int21(r);
}

bool DosPlatform::set_times_to_now(const char* path) {
  return set_modification_time(path, now());
}

bool DosPlatform::set_modification_time(const char* path, int64_t moment) {
  LocalTime local = local_time(moment);
  if (local.year < 1980 || local.year > 2107) return false;
  int handle = open_file(path, kReadWrite | kDenyNone);
  if (handle < 0) return false;
  Registers r;
  r.ax = 0x5701;
  r.bx = static_cast<uint16_t>(handle);
  r.cx = time_word(local);
  r.dx = date_word(local);
  bool set = int21(r);
  return close_handle(handle) && set;
}

bool DosPlatform::create_empty_file(const char* path) {
  int handle = create_new(path);
  return handle >= 0 && close_handle(handle);
}

}  // namespace nota::dos
