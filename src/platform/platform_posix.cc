#include "platform/platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nota {
namespace {

// Retries a call that a signal interrupted.
template <typename Call>
auto retry(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t done = retry([&] { return ::write(fd, data, size); });
    if (done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool read_exactly(int fd, uint8_t* out, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t done = retry([&] { return ::pread(fd, out, size, offset); });
    if (done <= 0) return false;
    out += done;
    offset += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool copy_range(int from, int to, off_t size) {
  uint8_t block[65536];
  off_t offset = 0;
  while (offset < size) {
    size_t want = static_cast<size_t>(
        size - offset < static_cast<off_t>(sizeof block) ? size - offset
                                                         : sizeof block);
    if (!read_exactly(from, block, want, offset)) return false;
    if (!write_all(to, block, want)) return false;
    offset += static_cast<off_t>(want);
  }
  return true;
}

void sync_directory_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A name no other process uses: our process id, a counter and the clock's
// nanoseconds. Creation is exclusive anyway; this only keeps retries rare.
std::string unique_name(const std::string& prefix) {
  static unsigned counter = 0;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  char name[96];
  snprintf(name, sizeof name, ".nota-%ld-%u-%08lx.tmp",
           static_cast<long>(::getpid()), ++counter,
           static_cast<unsigned long>(ts.tv_nsec));
  return prefix + name;
}

// The temporary file being written, if any, so that a run stopped by a
// signal takes it along. It lies in the current directory while it exists.
char pending_temporary[PATH_MAX];
volatile sig_atomic_t temporary_pending = 0;

// Creates a new file and records it as pending in one step as far as the
// three signals are concerned: they wait until the record is made, so the
// file can't be created and then missed by the handler.
int create_pending(const std::string& name, mode_t mode) {
  if (name.size() >= sizeof pending_temporary) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sigset_t stopping, before;
  sigemptyset(&stopping);
  for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&stopping, signal_number);
  ::sigprocmask(SIG_BLOCK, &stopping, &before);
  int fd = retry([&] {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  mode);
  });
  if (fd >= 0) {
    temporary_pending = 0;
    std::memcpy(pending_temporary, name.c_str(), name.size() + 1);
    temporary_pending = 1;
  }
  int saved = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return fd;
}

void remove_pending_and_stop(int signal_number) {
  if (temporary_pending) ::unlink(pending_temporary);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

PosixPlatform::PosixPlatform() {
  // A run started with standard input, output or error closed would hand
  // that number to the first file it opens, and a message file could then
  // receive what we print.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) ::close(null);
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // A signal that is already ignored (nohup) stays ignored.
  for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
    struct sigaction old;
    if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      ::signal(signal_number, remove_pending_and_stop);
  }
}

void PosixPlatform::write_stdout(const char* data, size_t size) {
  write_all(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(data), size);
}

long PosixPlatform::read_stdin(uint8_t* data, size_t size) {
  return retry([&] { return ::read(STDIN_FILENO, data, size); });
}

int64_t PosixPlatform::now() { return static_cast<int64_t>(::time(nullptr)); }

LocalTime PosixPlatform::local_time(int64_t moment) {
  time_t t = static_cast<time_t>(moment);
  struct tm tm;
  LocalTime local;
  if (::localtime_r(&t, &tm) == nullptr && ::gmtime_r(&t, &tm) == nullptr) {
    return local;
  }
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  return local;
}

int PosixPlatform::remember_directory() {
  return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool PosixPlatform::return_to_directory(int handle) {
  return handle >= 0 && ::fchdir(handle) == 0;
}

bool PosixPlatform::change_directory(const char* path) {
  return ::chdir(path) == 0;
}

bool PosixPlatform::list_directory(
    const std::function<void(const char*, EntryType)>& visit) {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return false;
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    EntryType type = EntryType::unknown;
    switch (entry->d_type) {
      case DT_REG: type = EntryType::regular; break;
      case DT_DIR: type = EntryType::directory; break;
      case DT_UNKNOWN: type = EntryType::unknown; break;
      default: type = EntryType::other; break;
    }
    visit(name, type);
    errno = 0;
  }
  bool complete = errno == 0;
  ::closedir(dir);
  return complete;
}

EntryType PosixPlatform::entry_type(const char* name) {
  struct stat st;
  if (::lstat(name, &st) != 0) return EntryType::other;
  if (S_ISREG(st.st_mode)) return EntryType::regular;
  if (S_ISDIR(st.st_mode)) return EntryType::directory;
  return EntryType::other;
}

TailRead PosixPlatform::read_file_tail(const char* path, uint8_t* out,
                                       size_t size) {
  int fd = retry([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return TailRead::cant_open;
  struct stat st;
  TailRead result = TailRead::ok;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = TailRead::cant_open;
  } else if (st.st_size < static_cast<off_t>(size) ||
             !read_exactly(fd, out, size, st.st_size - static_cast<off_t>(size))) {
    result = TailRead::too_short;
  }
  ::close(fd);
  return result;
}

int PosixPlatform::create_temporary(std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = unique_name("");
    int fd = create_pending(candidate, 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool PosixPlatform::write_file(int fd, const uint8_t* data, size_t size) {
  return write_all(fd, data, size);
}

bool PosixPlatform::sync_file(int fd) { return ::fsync(fd) == 0; }

bool PosixPlatform::close_file(int fd) { return ::close(fd) == 0; }

Publish PosixPlatform::publish_file(const char* from, const char* to) {
  Publish result = give_name(from, to);
  if (result == Publish::ok) temporary_pending = 0;
  return result;
}

Publish PosixPlatform::give_name(const char* from, const char* to) {
#ifdef SYS_renameat2
  // renameat2 with RENAME_NOREPLACE (1) is one step; file systems that don't
  // offer it get a hard link, which fails just as surely on a taken name.
  if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1) == 0)
    return Publish::ok;
  if (errno == EEXIST) return Publish::name_taken;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Publish::failed;
#endif
  if (::link(from, to) != 0) {
    return errno == EEXIST ? Publish::name_taken : Publish::failed;
  }
  ::unlink(from);
  return Publish::ok;
}

void PosixPlatform::remove_file(const char* name) {
  ::unlink(name);
  if (temporary_pending && std::strcmp(name, pending_temporary) == 0)
    temporary_pending = 0;
}

void PosixPlatform::sync_current_directory() { sync_directory_of("./x"); }

PathStatus PosixPlatform::path_status(const char* path) {
  PathStatus status;
  struct stat st;
  if (::stat(path, &st) != 0) {
    // A dangling link or an unreachable path is not a missing file that we
    // could create.
    status.exists = errno != ENOENT || ::lstat(path, &st) == 0;
    return status;
  }
  status.exists = true;
  status.regular = S_ISREG(st.st_mode);
  status.owner_writable = (st.st_mode & S_IWUSR) != 0;
  return status;
}

bool PosixPlatform::set_times_to_now(const char* path) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 0;
  times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
  return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool PosixPlatform::set_modification_time(const char* path, int64_t moment) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(moment);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool PosixPlatform::create_empty_file(const char* path) {
  int fd = retry([&] {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  });
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

std::string PosixPlatform::program_path(const char* argv0) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (size < 0) return argv0 != nullptr ? argv0 : "";
    if (static_cast<size_t>(size) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(size));
    buffer.resize(buffer.size() * 2);
  }
}

Rewrite PosixPlatform::rewrite_file_tail(
    const char* path, size_t size,
    const std::function<bool(uint8_t* tail)>& edit) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return Rewrite::cant_open;
  std::string target(resolved);
  ::free(resolved);

  // Another writer may replace the file while we wait for its lock; then
  // the lock is on a file that no longer has the name, so look again.
  int fd = -1;
  struct stat st;
  for (int attempt = 0;; ++attempt) {
    fd = retry([&] { return ::open(target.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return Rewrite::cant_open;
    struct stat now_named;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) == 0 ||
        retry([&] { return ::flock(fd, LOCK_EX); }) != 0) {
      ::close(fd);
      return Rewrite::cant_open;
    }
    if (::stat(target.c_str(), &now_named) == 0 &&
        now_named.st_dev == st.st_dev && now_named.st_ino == st.st_ino &&
        ::fstat(fd, &st) == 0)
      break;
    ::close(fd);
    if (attempt == 10) return Rewrite::cant_open;
  }

  std::vector<uint8_t> tail(size);
  if (st.st_size < static_cast<off_t>(size) ||
      !read_exactly(fd, tail.data(), size, st.st_size - static_cast<off_t>(size)) ||
      !edit(tail.data())) {
    ::close(fd);
    return Rewrite::rejected;
  }

  std::string::size_type slash = target.rfind('/');
  std::string temporary = unique_name(target.substr(0, slash + 1));
  // A run stopped by a signal meanwhile takes the copy along.
  int out = create_pending(temporary, 0600);
  if (out < 0) {
    ::close(fd);
    return Rewrite::cant_open;
  }
  off_t head = st.st_size - static_cast<off_t>(size);
  bool written = copy_range(fd, out, head) && write_all(out, tail.data(), size) &&
                 ::fchmod(out, st.st_mode & 07777) == 0;
  if (written) {
    // Keep the owner when we may; an ordinary user can't and needn't.
    (void)::fchown(out, st.st_uid, st.st_gid);
    ::fchmod(out, st.st_mode & 07777);
    written = ::fsync(out) == 0;
  }
  written = ::close(out) == 0 && written;
  bool replaced = written && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!replaced) ::unlink(temporary.c_str());
  temporary_pending = 0;
  if (!replaced) {
    ::close(fd);
    return Rewrite::cant_open;
  }
  sync_directory_of(target);
  ::close(fd);
  return Rewrite::ok;
}

}  // namespace nota
