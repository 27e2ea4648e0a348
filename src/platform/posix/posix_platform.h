// What the files of the POSIX platform layer share: the platform class,
// whose methods each file of this folder implements for its concern, and
// the small tools they use. Private to this folder.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace nota {
namespace posix {

// Retries a call that a signal interrupted.
template <typename Call>
auto retry(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// A descriptor that its scope owns: closed on every way out, errno left as
// it was, so a failure's reason outlives the clean-up. close() closes it
// now and tells how that went; release() hands it on unclosed.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // False where there was none, or the close failed (errno tells).
  bool close() {
    const int fd = release();
    return fd >= 0 && ::close(fd) == 0;
  }
  // Closes the one it has, keeping errno, and owns `fd` from now on.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The stopping signals (process.cc) blocked from its making to end(), or to
// the end of its scope: a section in which a file and its record in the
// pending slots change together. errno stays as it was.
class BlockedSignals {
 public:
  BlockedSignals();
  ~BlockedSignals() { end(); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  // The signal mask as it was before; once.
  void end();

 private:
  sigset_t before_;
  bool blocked_ = true;
};

// files.cc: whole reads and writes, and what a new file gets.
bool write_all(int fd, const uint8_t* data, size_t size);
bool write_all_at(int fd, const uint8_t* data, size_t size, off_t offset);
bool read_exactly(int fd, uint8_t* out, size_t size, off_t offset);
bool copy_range(int from, int to, off_t size);
void give_directory_owner(int dir, int fd);
mode_t mode_from_umask(mode_t mode);

// clock.cc
int64_t monotonic_milliseconds();

// directory.cc
std::string directory_of(const std::string& path);

// locks.cc: locks that other runs, or other users, may hold.
bool lock_within_bound(int fd);
bool lock_before(int fd, int64_t deadline);

// process.cc: the files being written that are not yet complete, so that
// a run stopped by a stopping signal takes them along: the temporary file,
// and the message file while it is filled in place (publish_by_copy). A
// relative name lies in the directory `dir` (AT_FDCWD: the process's
// current one), which stays open while the name is set. `held` is a
// second descriptor of a temporary file that keeps its lock after the
// file is closed, until it has its name or is removed.
struct Pending {
  char name[PATH_MAX];
  volatile sig_atomic_t set;
  int dir;
  int held;
  int fd;  // the descriptor that writes a message's temporary file
};
extern Pending pending[2];

void set_stop_handlers();
int create_pending(Pending& slot, int dir, const std::string& name, mode_t mode,
                   bool own_name);
// Whether a set slot names a file in the directory `dir`.
bool pending_in(int dir);
void release_hold(Pending& slot);
void drop_pending(Pending& slot);

// temporary.cc
// Whether a temporary file of that status is more than `age` seconds old.
bool is_stale(const struct stat& st, int64_t age);
int create_held(Pending& slot, int dir, const std::string& prefix, mode_t mode,
                std::string* name, bool second_descriptor);
bool release_hold_if_fresh(Pending& slot, int64_t stale_age, struct stat* out = nullptr);
void remove_if_stale_at(int dir, const char* name, int64_t age);
void remove_stale_in(int dir, int64_t age);

// naming.cc
bool is_refusal(int error);

// The platform. Its current directory is a descriptor, `dir_`, that every
// call naming a file in it goes through (openat, renameat2, unlinkat,
// fstatat and their kind); entering a directory opens it, and going back
// closes it. The process's own current directory never changes: where a
// path is relative to the directory the run started in (a semaphore, the
// program files, what the caller does next), it stays so, and a core file
// goes there too.
class PosixPlatform : public Platform {
 public:
  PosixPlatform();

  void write_stdout(const char* data, size_t size) override;
  long read_stdin(uint8_t* data, size_t size) override;
  int64_t now() override;
  LocalTime local_time(int64_t moment) override;
  int remember_directory() override;
  bool return_to_directory(int handle) override;
  bool change_directory(const char* path) override;
  DirectoryProblem directory_problem(const char* path) override;
  void set_core_directory(int handle) override;
  PathForm normalize_full_path(char* path) override;
  bool list_directory(const std::function<void(const char*, EntryType)>& visit) override;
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
  bool update_state_file(const char* name, uint8_t* bytes, size_t size,
                         const std::function<size_t(uint8_t*, size_t)>& update) override;
  StateUpdate update_named_state(const char* lock_name, NamedState& state) override;
  PathStatus path_status(const char* path) override;
  bool set_times_to_now(const char* path) override;
  bool set_modification_time(const char* path, int64_t moment) override;
  bool create_empty_file(const char* path) override;
  std::vector<std::string> arguments(int argc, char** argv) override;
  bool argument_spelled_exactly(size_t index) override;
  ProgramFile own_program(const char* argv0) override;
  ProgramFile program_file(const char* path) override;
  std::string file_beside(const ProgramFile& program, const char* name) override;
  void remove_old_copies(const std::vector<std::string>& programs) override;
  void remove_unfinished_files() override;
  TailResult rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                                const std::function<bool(uint8_t* tail)>& edit,
                                int64_t stale_age, size_t* failed) override;
  std::string twin_file(const ProgramFile& program, const char* name) override;

 private:
  // The descriptor that reads the current directory's listing, opened
  // where it is not `dir_` itself; -1 where it can't be read.
  int listing();
  // Calls `visit` with each entry's name and type from the listing's
  // start ("." and ".." included). False where the directory can't be
  // read or its listing breaks off.
  bool read_listing(
      const std::function<void(const char* name, unsigned char type)>& visit);
  // Lists the current directory into `state` afresh.
  bool list_state(NamedState& state);
  // Makes the starting directory current again.
  void leave_directory();

  int dir_ = AT_FDCWD;
  // Whether `dir_` was opened for reading; else it only names the
  // directory (O_PATH: the user may enter it, but not read it).
  bool dir_readable_ = false;
  int listing_ = -1;
  // Whether the listing read from `listing_` since it was opened: a new
  // listing then starts again from its start.
  bool listing_moved_ = false;
};

}  // namespace posix
}  // namespace nota
