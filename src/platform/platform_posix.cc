// The platform on Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_common.h"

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

bool write_all_at(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t done = retry([&] { return ::pwrite(fd, data, size, offset); });
    if (done <= 0) return false;
    data += done;
    offset += done;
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
        size - offset < static_cast<off_t>(sizeof block) ? size - offset : sizeof block);
    if (!read_exactly(from, block, want, offset)) return false;
    if (!write_all(to, block, want)) return false;
    offset += static_cast<off_t>(want);
  }
  return true;
}

// Reads what a call of the flistxattr or fgetxattr kind gives into `out`,
// asking for its size first; the size may grow in between.
template <typename Call>
bool read_sized(Call call, std::vector<char>* out) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    ssize_t size = retry([&] { return call(nullptr, 0); });
    if (size >= 0) {
      out->resize(static_cast<size_t>(size));
      if (size == 0) return true;
      size = retry([&] { return call(out->data(), out->size()); });
      if (size >= 0) {
        out->resize(static_cast<size_t>(size));
        return true;
      }
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// The names of a file's extended attributes, each followed by a NUL, and
// one more NUL at the end. A file system without them lists none.
bool list_attributes(int fd, std::vector<char>* names) {
  bool listed = read_sized(
      [fd](char* list, size_t size) { return ::flistxattr(fd, list, size); }, names);
  if (!listed && errno != ENOTSUP) return false;
  if (!listed) names->clear();
  names->push_back('\0');
  return true;
}

bool has_name(const std::vector<char>& names, const char* name) {
  for (const char* at = names.data(); *at != '\0'; at += std::strlen(at) + 1) {
    if (std::strcmp(at, name) == 0) return true;
  }
  return false;
}

// Gives the file `to` exactly the extended attributes of `from`: its
// access control list, capabilities, user attributes and the like, and
// none that `to` got from its directory (a default access control list).
// Then `to` must still have the owner, group and mode of `st`, since
// setting an access control list sets the mode's group bits from its mask
// and may clear the set-group-id bit. Comes after fchown, which drops a
// file's capabilities, and after fchmod. False where an attribute can't
// be read, set or removed (a user who is not root can't set
// capabilities).
bool copy_attributes(int from, int to, const struct stat& st) {
  std::vector<char> names, present, value, current;
  if (!list_attributes(from, &names) || !list_attributes(to, &present)) return false;
  for (const char* name = present.data(); *name != '\0'; name += std::strlen(name) + 1) {
    if (!has_name(names, name) && ::fremovexattr(to, name) != 0) return false;
  }
  for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
    auto read_from = [name](int fd) {
      return [fd, name](char* data, size_t size) {
        return ::fgetxattr(fd, name, data, size);
      };
    };
    if (!read_sized(read_from(from), &value)) return false;
    // One that the new file already has as it is (a security label) is
    // left alone.
    if (has_name(present, name) && read_sized(read_from(to), &current) &&
        current == value)
      continue;
    if (retry([&] { return ::fsetxattr(to, name, value.data(), value.size(), 0); }) != 0)
      return false;
  }
  struct stat now;
  return ::fstat(to, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
         (now.st_mode & 07777) == (st.st_mode & 07777);
}

std::string directory_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void sync_directory(const char* dir) {
  int fd = retry([&] { return ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_stale(const struct stat& st) {
  return S_ISREG(st.st_mode) &&
         static_cast<int64_t>(::time(nullptr)) - static_cast<int64_t>(st.st_mtime) >
             kStaleTemporaryAge;
}

// How long a run waits for a lock that another holds while nothing shows
// that it changes hands: the runs ahead of it hold one for milliseconds,
// but any user who may open the file may take it and keep it.
constexpr int kLockWaitMilliseconds = 10000;

// How much of a lock file an earlier state may fill: a few bytes, and one
// more so that a longer file shows.
constexpr size_t kStateFileBytes = 16;

// Takes the exclusive lock on `fd`, waiting for it while it changes hands
// (a run that held the serials' lock wrote its file: a burst of runs on a
// slow share may take longer than the bound in all), but no longer than
// kLockWaitMilliseconds without that. False where it can't be had in that
// time, or where the file system has no locks: the caller then goes on
// without.
bool lock_within_bound(int fd) {
  struct stat seen;
  bool known = false;
  // What the file tells, too: a share may keep its time stamps from
  // changing while it is open (SMB defers the write time), while the
  // bytes that each holder writes do change.
  uint8_t told[16];
  ssize_t told_size = -1;
  int waited = 0;
  int next_look = 0;
  for (int step = 1;; step = step < 8 ? step * 2 : 8) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    struct stat now;
    if (::fstat(fd, &now) == 0) {
      if (known &&
          (now.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec || now.st_size != seen.st_size))
        waited = 0;
      seen = now;
      known = true;
    }
    // Read through a descriptor of its own (FUSE file systems on libfuse
    // 2 drop a write below where the same descriptor read last), now and
    // then: the holders take milliseconds each.
    if (waited >= next_look) {
      next_look = waited + 100;
      char own[32];
      std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
      const int reader = ::open(own, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (reader >= 0) {
        uint8_t bytes[sizeof told];
        const ssize_t got = ::pread(reader, bytes, sizeof bytes, 0);
        ::close(reader);
        if (got >= 0) {
          if (told_size >= 0 && (got != told_size ||
                                 std::memcmp(bytes, told, static_cast<size_t>(got)) != 0))
            waited = 0, next_look = 100;
          std::memcpy(told, bytes, static_cast<size_t>(got));
          told_size = got;
        }
      }
    }
    if (waited >= kLockWaitMilliseconds) return false;
    ::poll(nullptr, 0, step);
    waited += step;
  }
}

// The mode that a file created with `mode` gets from the umask.
mode_t mode_from_umask(mode_t mode) {
  mode_t mask = ::umask(077);
  ::umask(mask);
  return mode & ~mask;
}

// A temporary name in the directory `prefix` names, with the clock's
// nanoseconds.
std::string unique_name(const std::string& prefix) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return prefix + temporary_name(static_cast<unsigned long>(::getpid()),
                                 static_cast<unsigned long>(ts.tv_nsec));
}

// The signals that end a run and would leave a temporary file behind. A
// crash signal is not among them: its leftover goes when it is stale.
constexpr int kStoppingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// The files being written that are not yet complete, so that a run stopped
// by one of those signals takes them along: the temporary file, and the
// message file while it is filled in place (publish_by_copy). A relative
// name lies in the current directory while it exists. `held` is a second
// descriptor of a temporary file that keeps its lock after the file is
// closed, until it has its name or is removed.
struct Pending {
  char name[PATH_MAX];
  volatile sig_atomic_t set;
  int held;
  int fd;  // the descriptor that writes a message's temporary file
};
Pending pending[2] = {{{}, 0, -1, -1}, {{}, 0, -1, -1}};

// Where a signal that dumps core leaves its core file (set_core_directory),
// once set: the directory the run started in, not the netmail directory.
volatile sig_atomic_t core_directory = -1;

void remove_pending_and_stop(int signal_number);

// Sets the handlers of the stopping signals and ignores SIGXFSZ, so that a
// file size limit ends a write with an error we can report: once, on the
// first path that creates a file (a run that only prints needs neither).
// A signal that was ignored (nohup) is ignored again at once: one call
// each, and the moment in between is far too short to matter.
void set_stop_handlers() {
  static bool set = false;
  if (set) return;
  set = true;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction stop = {};
  stop.sa_handler = remove_pending_and_stop;
  sigfillset(&stop.sa_mask);
  for (int signal_number : kStoppingSignals) {
    struct sigaction old;
    if (::sigaction(signal_number, &stop, &old) == 0 && old.sa_handler == SIG_IGN)
      ::sigaction(signal_number, &old, nullptr);
  }
}

void block_stopping_signals(sigset_t* before) {
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int signal_number : kStoppingSignals) sigaddset(&stopping, signal_number);
  ::sigprocmask(SIG_BLOCK, &stopping, before);
}

// Gives the file `fd`, new in the directory `dir` (AT_FDCWD: the current
// one), that directory's group, as a set-group-id directory would, where
// the running user may give it (root, or a member of that group); when
// root runs us, also the directory's owner. A message that root writes
// into a tosser's directory then belongs to the tosser, who must read,
// mark and remove it. The mode stays as it was: a change of owner may
// clear the set-id bits, and a mode set again leaves an access control
// list's mask as the mode's group bits had it. Where it can't be done (no
// owners, a share, a user outside that group), the file stays as created.
void give_directory_owner(int dir, int fd) {
  struct stat directory, file;
  if (::fstatat(dir, ".", &directory, 0) != 0 || ::fstat(fd, &file) != 0) return;
  const bool root = ::geteuid() == 0;
  if ((!root || file.st_uid == directory.st_uid) && file.st_gid == directory.st_gid)
    return;
  const uid_t owner = root ? directory.st_uid : static_cast<uid_t>(-1);
  if (::fchown(fd, owner, directory.st_gid) != 0) return;
  struct stat now;
  if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (file.st_mode & 07777))
    ::fchmod(fd, file.st_mode & 07777);
}

// Creates a new file and records it as pending in one step as far as the
// stopping signals are concerned, so the file can't be created and then
// missed by the handler. A name of the run's own (a temporary name, with
// its process's number in it) is recorded before the file is made: a
// signal in between removes nothing, or a file of that name that a dead
// run of the same number left. Any other name (a claim) may be another's,
// so the signals wait until the record is made.
int create_pending(Pending& slot, const std::string& name, mode_t mode, bool own_name) {
  if (name.size() >= sizeof slot.name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  set_stop_handlers();
  auto create = [&] {
    return retry([&] {
      return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    mode);
    });
  };
  if (own_name) {
    slot.set = 0;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.set = 1;
    int fd = create();
    if (fd < 0) {
      int saved = errno;
      slot.set = 0;
      errno = saved;
    }
    return fd;
  }
  sigset_t before;
  block_stopping_signals(&before);
  int fd = create();
  if (fd >= 0) {
    slot.set = 0;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.set = 1;
  }
  int saved = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return fd;
}

// Creates a temporary file as create_pending does and holds it: locked, so
// that another run's cleanup leaves it alone however old it looks, until
// drop_pending. With `second_descriptor`, the lock is taken through a
// second descriptor that only reads, which a program file needs: it can be
// started as soon as it has its name, while a descriptor that writes it is
// open nowhere. Otherwise the descriptor that writes holds the lock, and
// close_file keeps it open as the hold until the file is named. A cleanup
// may take the file between its creation and the lock; then it has no name
// left, and another is tried. Where the file system has no locks, or the
// lock can't be had in time, the file is written unheld.
int create_held(Pending& slot, const std::string& prefix, mode_t mode, std::string* name,
                bool second_descriptor) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = unique_name(prefix);
    int fd = create_pending(slot, candidate, mode, true);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    int held = fd;
    if (second_descriptor) {
      held = retry([&] {
        return ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      });
    }
    bool taken = held < 0 && errno == ENOENT;
    struct stat st;
    // A file of its creator's alone may still be opened by root, or by
    // another program of that user: the wait for its lock is bounded too.
    if (held >= 0 && lock_within_bound(held) && ::fstat(held, &st) == 0) {
      taken = st.st_nlink == 0;
    } else if (held >= 0) {
      if (held != fd) ::close(held);
      held = -1;
    }
    if (taken) {
      slot.set = 0;
      if (held >= 0 && held != fd) ::close(held);
      ::close(fd);
      continue;
    }
    slot.held = held;
    *name = candidate;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

void release_hold(Pending& slot) {
  int held = slot.held;
  slot.held = -1;
  if (held >= 0) ::close(held);
}

// Lets go of the lock on a temporary file that is about to be named: a
// share that keeps an open file from being renamed (SMB does, even for the
// program holding it) then lets us. The file was written a moment ago, so
// no cleanup takes it for stale meanwhile, unless the clock says it is
// already (it jumped ahead since): then the lock stays. True when `out`
// then tells the file's device and inode.
bool release_hold_if_fresh(Pending& slot, struct stat* out = nullptr) {
  struct stat st;
  if (slot.held < 0 || ::fstat(slot.held, &st) != 0) return false;
  if (!is_stale(st)) release_hold(slot);
  if (out != nullptr) *out = st;
  return true;
}

// The file is complete under its name, or gone: nothing to take along
// any more, and its lock can go.
void drop_pending(Pending& slot) {
  slot.set = 0;
  release_hold(slot);
}

void remove_pending_and_stop(int signal_number) {
  for (Pending& slot : pending) {
    if (slot.held >= 0) ::close(slot.held);
    if (slot.set) ::unlink(slot.name);
  }
  // Back in the starting directory if it can be; the signal ends the run
  // either way.
  if (core_directory >= 0 && ::fchdir(core_directory) != 0) {
  }
  // Ends the run by the same signal, as it would have ended without us.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The errors of a file system that has no such call: try another way.
bool is_refusal(int error) {
  return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a naming call that failed with an error other than EEXIST left
// under the name: network file systems report a taken name with other
// errors (SFTP has no "exists" status, so sshfs says EPERM), and may
// report an error for a call whose work was done before its answer was
// lost. `ours` is the file being published and `claim` the empty file that
// publish_by_copy created, where they are known.
enum class NameHolds { nothing, ours, claim, another };

NameHolds what_name_holds(const char* name, const struct stat* ours,
                          const struct stat* claim) {
  struct stat st;
  // A name that can't be looked at tells nothing: the error stands.
  if (::lstat(name, &st) != 0) return NameHolds::nothing;
  if (ours != nullptr && same_file(st, *ours)) return NameHolds::ours;
  if (claim != nullptr && same_file(st, *claim)) return NameHolds::claim;
  return NameHolds::another;
}

// Copies the finished file `from` into the empty file `to` that was
// created as `claim`. A failure removes the claim.
bool copy_into_claim(const char* from, const char* to, const struct stat& claim) {
  int in = retry([&] { return ::open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
  int out = retry([&] { return ::open(to, O_WRONLY | O_CLOEXEC | O_NOFOLLOW); });
  struct stat st;
  bool is_claim = out >= 0 && ::fstat(out, &st) == 0 && same_file(st, claim);
  bool written = in >= 0 && is_claim && ::fstat(in, &st) == 0 &&
                 copy_range(in, out, st.st_size) && ::fsync(out) == 0;
  if (out >= 0) written = ::close(out) == 0 && written;
  if (in >= 0) ::close(in);
  // A file that replaced the claim meanwhile is not ours to remove.
  if (!written && (out < 0 || is_claim)) ::unlink(to);
  return written;
}

// For file systems that can neither rename without replacing nor link.
// The name is claimed with an empty file created exclusively, and the
// finished file `from` is renamed over the claim, which rename replaces in
// one step: a reader sees the empty claim or the whole message. Where even
// that rename is refused, the message is copied into the claim, which is
// then visible while it is filled. A failure removes the claim.
Publish publish_by_copy(const char* from, const char* to, const struct stat* ours) {
  // SMB shares neither remove nor rename over a file that is open, so the
  // claim is closed before a stopping signal may remove it; and once the
  // name holds the message, a stopping signal must not remove it.
  sigset_t before;
  block_stopping_signals(&before);
  int fd = create_pending(pending[1], to, 0666, false);
  if (fd >= 0) give_directory_owner(AT_FDCWD, fd);
  if (fd < 0) {
    int error = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (error == EEXIST) return Publish::name_taken;
    // What a failed exclusive create left there is not ours to use.
    return what_name_holds(to, nullptr, nullptr) == NameHolds::another
               ? Publish::name_taken
               : Publish::failed;
  }
  struct stat claim;
  bool claimed = ::fstat(fd, &claim) == 0;
  claimed = ::close(fd) == 0 && claimed;
  if (!claimed) {
    ::unlink(to);
    pending[1].set = 0;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return Publish::failed;
  }
  Publish result = Publish::failed;
  bool copy = false;
  if (retry([&] { return ::rename(from, to); }) == 0) {
    result = Publish::ok;
  } else {
    int error = errno;
    switch (what_name_holds(to, ours, &claim)) {
      case NameHolds::ours: result = Publish::ok; break;
      case NameHolds::another: result = Publish::name_taken; break;
      case NameHolds::nothing: break;
      case NameHolds::claim:
        // A file system that can't rename over a file refuses so, or
        // says the name exists.
        copy = is_refusal(error) || error == EEXIST;
        if (!copy) ::unlink(to);
        break;
    }
  }
  if (!copy) pending[1].set = 0;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!copy) return result;

  bool written = copy_into_claim(from, to, claim);
  block_stopping_signals(&before);
  pending[1].set = 0;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!written) return Publish::failed;
  ::unlink(from);
  return Publish::ok;
}

// Gives `from` the name `to` unless that name is taken. `known` is the
// file's status where a descriptor of it told it already.
Publish give_name(const char* from, const char* to, const struct stat* known) {
  // The file being published, to know it again under its new name.
  struct stat temporary;
  const struct stat* ours = known != nullptr                 ? known
                            : ::lstat(from, &temporary) == 0 ? &temporary
                                                             : nullptr;
  int error = 0;
#ifdef SYS_renameat2
  // renameat2 with RENAME_NOREPLACE (1) is one step; file systems that don't
  // offer it get a hard link, which fails just as surely on a taken name.
  if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1) == 0) return Publish::ok;
  error = errno;
  if (error == EEXIST) return Publish::name_taken;
  switch (what_name_holds(to, ours, nullptr)) {
    case NameHolds::ours: return Publish::ok;
    case NameHolds::another: return Publish::name_taken;
    default: break;
  }
  if (!is_refusal(error)) return Publish::failed;
#endif
  if (::link(from, to) == 0) {
    // If the temporary name can't be removed, that second link stays
    // hidden and goes once it is stale.
    ::unlink(from);
    return Publish::ok;
  }
  error = errno;
  if (error == EEXIST) return Publish::name_taken;
  switch (what_name_holds(to, ours, nullptr)) {
    case NameHolds::ours: ::unlink(from); return Publish::ok;
    case NameHolds::another: return Publish::name_taken;
    default: break;
  }
  if (!is_refusal(error)) return Publish::failed;
  return publish_by_copy(from, to, ours);
}

// Removes the temporary file `name` in the directory `dir` refers to if it
// is stale and no run holds it: only a file that we can lock without
// waiting, that is still stale once locked and still has that name goes.
// One that can't be opened (a link, another user's without read access) or
// locked (a file system without locks) stays: a leftover costs some space,
// a removed live file costs a message.
void remove_if_stale_at(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_stale(st)) return;
  int fd = retry([&] {
    return ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return;
  struct stat held, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && is_stale(held) &&
      ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
      ::unlinkat(dir, name, 0) != 0 && errno == EBUSY) {
    // A share that removes no open file (SMB): the file is a dead run's,
    // and no run locks a file that isn't its own new one, so it can go
    // once we let it. The file system hears of a close only a moment
    // later (the dead run's too), so a few tries, a millisecond apart.
    ::close(fd);
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (::unlinkat(dir, name, 0) == 0 || errno != EBUSY) return;
      ::poll(nullptr, 0, 1);
    }
    return;
  }
  ::close(fd);
}

// Removes the stale temporary files in the directory `dir` refers to.
void remove_stale_in(int dir) {
  int listing = ::dup(dir);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  while (struct dirent* entry = ::readdir(entries)) {
    if (is_temporary_name(entry->d_name)) remove_if_stale_at(dir, entry->d_name);
  }
  ::closedir(entries);
}

// A mapping of the running process as /proc/self/maps shows it: the
// device and inode of the file mapped there and the path of that file.
struct Mapping {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long long inode = 0;
  std::string path;
};

bool is_mapped_file(const struct stat& st, const Mapping& mapping) {
  return major(st.st_dev) == mapping.major && minor(st.st_dev) == mapping.minor &&
         static_cast<unsigned long long>(st.st_ino) == mapping.inode;
}

// The mapping of /proc/self/maps that holds `address`, if it maps a file.
bool mapping_at(uintptr_t address, Mapping* out) {
  int fd = retry([&] { return ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  // A line: range, permissions, offset, device, inode, then the path, which
  // may be as long as a path gets.
  char text[PATH_MAX + 256];
  size_t used = 0;
  bool found = false;
  while (!found && used < sizeof text - 1) {
    ssize_t got = retry([&] { return ::read(fd, text + used, sizeof text - 1 - used); });
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    text[used] = '\0';
    char* line = text;
    while (char* end = std::strchr(line, '\n')) {
      *end = '\0';
      unsigned long start = 0, stop = 0;
      int path_at = 0;
      if (std::sscanf(line, "%lx-%lx %*s %*s %x:%x %llu %n", &start, &stop, &out->major,
                      &out->minor, &out->inode, &path_at) == 5 &&
          start <= address && address < stop) {
        out->path = line + path_at;
        found = line[path_at] == '/';
        break;
      }
      line = end + 1;
    }
    used -= static_cast<size_t>(line - text);
    std::memmove(text, line, used);
  }
  ::close(fd);
  return found;
}

// Whether the dynamic loader was started as the program ("ld.so ./nota"):
// the system then loaded no interpreter for us (AT_BASE is 0), though our
// program headers name one. Started as itself, or linked statically, the
// program is the file the system names.
bool started_through_loader() {
  if (::getauxval(AT_BASE) != 0) return false;
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
  const unsigned long count = ::getauxval(AT_PHNUM);
  for (unsigned long i = 0; headers != nullptr && i < count; ++i) {
    if (headers[i].p_type == PT_INTERP) return true;
  }
  return false;
}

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
  PathForm take_full_path(char* path) override;
  bool list_directory(const std::function<void(const char*, EntryType)>& visit) override;
  EntryType entry_type(const char* name) override;
  TailRead read_file_tail(const char* path, uint8_t* out, size_t size) override;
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
  Rewrite rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                             const std::function<bool(uint8_t* tail)>& edit,
                             size_t* failed) override;
  std::string file_for_name(const ProgramFile& program, const char* name) override;

 private:
  void close_listed();

  // The current directory as the last listing opened it, while it is.
  DIR* listed_ = nullptr;
};

// Ignores SIGPIPE, so that a closed output ends a write with an error we
// can report instead of killing us. The handlers that remove a file being
// written come with the first file (set_stop_handlers).
PosixPlatform::PosixPlatform() {
  // A run started with standard input, output or error closed would hand
  // that number to the first file it opens, and a message file could then
  // receive what we print. One poll tells which are closed.
  struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(standard, 3, 0) > 0) {
    for (const struct pollfd& fd : standard) {
      if ((fd.revents & POLLNVAL) == 0) continue;
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd.fd) ::close(null);
    }
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void PosixPlatform::write_stdout(const char* data, size_t size) {
  while (size > 0) {
    ssize_t done = retry([&] { return ::write(STDOUT_FILENO, data, size); });
    if (done > 0) {
      data += done;
      size -= static_cast<size_t>(done);
      continue;
    }
    if (done == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    // A standard output left non-blocking by whoever started us: its
    // reader may still be about to make room. A closed reader ends the
    // wait, and the next write fails.
    struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
    if (retry([&] { return ::poll(&ready, 1, -1); }) < 0) return;
  }
}

long PosixPlatform::read_stdin(uint8_t* data, size_t size) {
  for (;;) {
    ssize_t got = retry([&] { return ::read(STDIN_FILENO, data, size); });
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    // A standard input left non-blocking by whoever started us: its
    // writer may still be about to write.
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    if (retry([&] { return ::poll(&ready, 1, -1); }) < 0) return -1;
  }
}

int64_t PosixPlatform::now() { return static_cast<int64_t>(::time(nullptr)); }

LocalTime PosixPlatform::local_time(int64_t moment) {
  time_t t = static_cast<time_t>(moment);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr && ::gmtime_r(&t, &tm) == nullptr)
    return LocalTime();
  return to_local_time(tm);
}

int PosixPlatform::remember_directory() {
  return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool PosixPlatform::return_to_directory(int handle) {
  close_listed();
  return handle >= 0 && ::fchdir(handle) == 0;
}

bool PosixPlatform::change_directory(const char* path) {
  close_listed();
  return ::chdir(path) == 0;
}

DirectoryProblem PosixPlatform::directory_problem(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR: return DirectoryProblem::missing;
      case EACCES: return DirectoryProblem::denied;
      default: return DirectoryProblem::other;
    }
  }
  if (!S_ISDIR(st.st_mode)) return DirectoryProblem::not_a_directory;
  // A directory that can be reached: it may lack the search right for the
  // user who started us (whatever rights a set-user-id copy lends), or
  // the change failed for another reason.
  return ::access(path, X_OK) != 0 && errno == EACCES ? DirectoryProblem::denied
                                                      : DirectoryProblem::other;
}

void PosixPlatform::set_core_directory(int handle) {
  if (handle >= 0) core_directory = handle;
}

// An absolute path, kept as typed: file names are case-sensitive here.
// Paths are bytes here, in no code page of the system's.
PathForm PosixPlatform::take_full_path(char* path) {
  return path[0] == '/' ? PathForm::full : PathForm::not_full;
}

// The listing's directory stays open for what follows in it: a listing
// again (update_named_state) and the flush after a message's naming.
bool PosixPlatform::list_directory(
    const std::function<void(const char*, EntryType)>& visit) {
  close_listed();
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
  if (complete)
    listed_ = dir;
  else
    ::closedir(dir);
  return complete;
}

void PosixPlatform::close_listed() {
  if (listed_ != nullptr) ::closedir(listed_);
  listed_ = nullptr;
}

EntryType PosixPlatform::entry_type(const char* name) {
  struct stat st;
  if (::lstat(name, &st) != 0) return EntryType::other;
  if (S_ISREG(st.st_mode)) return EntryType::regular;
  if (S_ISDIR(st.st_mode)) return EntryType::directory;
  return EntryType::other;
}

TailRead PosixPlatform::read_file_tail(const char* path, uint8_t* out, size_t size) {
  // A FIFO is no program file: never wait for its other end.
  int fd =
      retry([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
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

bool PosixPlatform::read_file_head(const char* name, uint8_t* out, size_t size) {
  // Never waiting for a FIFO's writer, nor taking a terminal.
  int fd = retry([&] {
    return ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return false;
  struct stat st;
  bool read =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_exactly(fd, out, size, 0);
  ::close(fd);
  return read;
}

// The message is its creator's alone while it is written (or, given the
// netmail directory's owner, that owner's): no other user may open it, nor
// take its lock. It gets the mode the umask gives just before it is
// flushed to be named.
int PosixPlatform::create_temporary(std::string* name) {
  int fd = create_held(pending[0], "", 0600, name, false);
  if (fd >= 0) give_directory_owner(AT_FDCWD, fd);
  pending[0].fd = fd;
  return fd;
}

bool PosixPlatform::write_file(int fd, const uint8_t* data, size_t size) {
  return write_all(fd, data, size);
}

bool PosixPlatform::sync_file(int fd) {
  if (fd >= 0 && fd == pending[0].fd) {
    // The owner and group came with its creation (give_directory_owner).
    // A file system without modes of its own (FAT) refuses the change and
    // gives every file the mount's mode anyway.
    ::fchmod(fd, mode_from_umask(0666));
  }
  return ::fsync(fd) == 0;
}

// The descriptor that writes a temporary file and holds its lock stays
// open as the hold until the file is named or removed; its data reached
// the disk with sync_file.
bool PosixPlatform::close_file(int fd) {
  if (fd >= 0 && fd == pending[0].fd) {
    pending[0].fd = -1;
    if (fd == pending[0].held) return true;
  }
  return ::close(fd) == 0;
}

Publish PosixPlatform::publish_file(const char* from, const char* to) {
  struct stat st;
  bool known = release_hold_if_fresh(pending[0], &st);
  Publish result = give_name(from, to, known ? &st : nullptr);
  if (result == Publish::ok) drop_pending(pending[0]);
  return result;
}

void PosixPlatform::remove_file(const char* name) {
  if (pending[0].set && std::strcmp(name, pending[0].name) == 0) release_hold(pending[0]);
  ::unlink(name);
  if (pending[0].set && std::strcmp(name, pending[0].name) == 0) drop_pending(pending[0]);
}

void PosixPlatform::remove_stale_temporary(const char* name) {
  if (is_temporary_name(name)) remove_if_stale_at(AT_FDCWD, name);
}

void PosixPlatform::sync_current_directory() {
  if (listed_ != nullptr) {
    ::fsync(::dirfd(listed_));
    close_listed();
    return;
  }
  sync_directory(".");
}

bool PosixPlatform::update_state_file(
    const char* name, uint8_t* bytes, size_t size,
    const std::function<size_t(uint8_t*, size_t)>& update) {
  // Never through a link, and never waiting for a FIFO's other end.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = retry([&] { return ::open(name, O_RDWR | O_CREAT | flags, 0660); });
  if (fd < 0) return false;
  // Where the file system has no locks, or another holds it too long, the
  // update goes on without one.
  lock_within_bound(fd);
  // A second name of another file is not ours to write.
  struct stat st;
  bool kept = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  if (kept) give_directory_owner(AT_FDCWD, fd);
  size_t had = kept && st.st_size < static_cast<off_t>(size)
                   ? static_cast<size_t>(st.st_size)
                   : size;
  kept = kept && read_exactly(fd, bytes, had, 0);
  if (kept) {
    size_t now = update(bytes, had);
    // The new bytes go through a descriptor of their own: FAT through FUSE
    // (fusefat) drops a write below where the same descriptor read last.
    int out = retry([&] { return ::open(name, O_WRONLY | flags); });
    struct stat written;
    kept = out >= 0 && ::fstat(out, &written) == 0 && written.st_dev == st.st_dev &&
           written.st_ino == st.st_ino && write_all_at(out, bytes, now, 0) &&
           (st.st_size <= static_cast<off_t>(now) ||
            retry([&] { return ::ftruncate(out, static_cast<off_t>(now)); }) == 0);
    if (out >= 0) ::close(out);
  }
  ::close(fd);
  return kept;
}

// Lists the current directory into `state` afresh, through `listed` (the
// current directory, open) where given.
bool list_state(NamedState& state, DIR* listed) {
  DIR* dir = listed;
  if (dir != nullptr)
    ::rewinddir(dir);
  else
    dir = ::opendir(".");
  if (dir == nullptr) return false;
  state.clear();
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    state.note(entry->d_name);
    errno = 0;
  }
  bool complete = errno == 0;
  if (dir != listed) ::closedir(dir);
  return complete;
}

// Creates the empty file `name`, for its owner and group alone, unless a
// file has that name; it gets the netmail directory's owner and group
// where NOTA gives them.
bool create_state_name(const char* name) {
  int fd = retry([&] {
    return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                  0660);
  });
  if (fd < 0) return false;
  give_directory_owner(AT_FDCWD, fd);
  ::close(fd);
  return true;
}

// Reads the first bytes of the lock file `name` (held as `lock`) through a
// descriptor of its own, so that the lock's descriptor writes after no
// read: FUSE file systems on libfuse 2 (fusefat, smbnetfs) drop a write
// below where the same descriptor read last. Where no descriptor is left
// for it, through the lock's.
ssize_t read_lock_file(int lock, const char* name, uint8_t* bytes, size_t size) {
  int fd = retry([&] {
    return ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0 && errno != EMFILE && errno != ENFILE) return -1;
  const int from = fd >= 0 ? fd : lock;
  ssize_t got = retry([&] { return ::pread(from, bytes, size, 0); });
  if (fd >= 0) ::close(fd);
  return got;
}

StateUpdate PosixPlatform::update_named_state(const char* lock_name, NamedState& state) {
  // Read-only is enough for the lock, so a lock file that another user
  // made serves too; it then tells no new name.
  const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int lock = retry([&] { return ::open(lock_name, O_RDWR | flags, 0660); });
  const bool writable = lock >= 0;
  if (lock < 0 && errno == EACCES)
    lock = retry([&] { return ::open(lock_name, O_RDONLY | flags, 0660); });
  // A lock file that we may not read, or that is a link or a directory,
  // tells nothing, and the state goes on without it; one that failed
  // otherwise may hold an earlier version's state that a first name must
  // not fall below.
  const bool no_lock_file =
      lock < 0 && (errno == EACCES || errno == ELOOP || errno == EISDIR);
  // Without the lock, renaming without replacing still lets one run
  // alone move the state from one name.
  const bool locked = lock >= 0 && lock_within_bound(lock);
  // The caller's listing came before the lock; what it found can be
  // older than the state, and an empty one is looked at again.
  bool listed_again = false;
  bool hint_tried = false;
  bool moved = false;
  for (int attempt = 0; attempt < 8 && !moved; ++attempt) {
    const char* current = state.current();
    if (current == nullptr && !listed_again) {
      if (!list_state(state, listed_)) break;
      listed_again = true;
      continue;
    }
    if (current == nullptr) {
      // The first state name. A lock file that is a regular file of one
      // name may hold the state of an earlier version.
      uint8_t earlier[kStateFileBytes];
      ssize_t got = 0;
      struct stat st;
      if (lock >= 0) {
        if (::fstat(lock, &st) != 0) break;
        if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size > 0) {
          got = read_lock_file(lock, lock_name, earlier, sizeof earlier);
          if (got < 0) break;
        }
      } else if (!no_lock_file) {
        break;
      }
      const std::string next =
          state.next(got > 0 ? earlier : nullptr, static_cast<size_t>(got));
      if (create_state_name(next.c_str())) {
        moved = true;
        break;
      }
      if (errno != EEXIST || !list_state(state, listed_)) break;
      listed_again = true;
      continue;
    }
    const std::string from = current;
    const std::string next = state.next(nullptr, 0);
    int error = 0;
#ifdef SYS_renameat2
    // renameat2 with RENAME_NOREPLACE (1).
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, next.c_str(), 1) ==
        0) {
      moved = true;
      break;
    }
    error = errno;
#else
    error = EINVAL;
#endif
    // A file system without it: under the lock no other run renames,
    // and a file that has the next name already holds no more than it.
    if (is_refusal(error)) {
      if (::rename(from.c_str(), next.c_str()) == 0) {
        moved = true;
        break;
      }
      error = errno;
    }
    if (error == ENOENT || error == EEXIST) {
      // Another run moved the state since the listing: to the name the
      // lock file tells, unless that is old too (or a share's listing
      // cache is).
      if (lock >= 0 && !hint_tried) {
        hint_tried = true;
        uint8_t told[kStateFileBytes];
        ssize_t got = read_lock_file(lock, lock_name, told, sizeof told);
        const std::string name =
            got > 0 ? state.name_in(told, static_cast<size_t>(got)) : "";
        if (!name.empty() && name != from) {
          // The higher of the two: a file that lost a write may tell an
          // older name.
          state.clear();
          state.note(from.c_str());
          state.note(name.c_str());
          if (name == state.current()) continue;
        }
      }
      if (!list_state(state, listed_)) break;
      listed_again = true;
      continue;
    }
    // A share may report an error for a rename it did.
    struct stat st;
    if (::lstat(next.c_str(), &st) == 0 && ::lstat(from.c_str(), &st) != 0 &&
        errno == ENOENT) {
      moved = true;
      break;
    }
    // The name can't be changed (another user's file in a directory with
    // the sticky bit, say): a name of our own holds the state from now on,
    // and the old one goes where it may.
    if (create_state_name(next.c_str())) {
      ::unlink(from.c_str());
      moved = true;
      break;
    }
    if (errno != EEXIST || !list_state(state, listed_)) break;
    listed_again = true;
  }
  if (moved && locked) {
    for (const std::string& other : state.others()) ::unlink(other.c_str());
    uint8_t told[kStateFileBytes];
    const size_t size = state.describe(told, sizeof told);
    // Never into a second name of another file, nor a FIFO. A lock file
    // that tells nothing yet is new: it gets the netmail directory's owner
    // and group where NOTA gives them.
    struct stat st;
    if (writable && size > 0 && ::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink == 1) {
      if (st.st_size == 0) give_directory_owner(AT_FDCWD, lock);
      write_all_at(lock, told, size, 0);
    }
  }
  if (lock >= 0) ::close(lock);
  return moved ? StateUpdate::ok : StateUpdate::failed;
}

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
  // Both times are given, the access time as it is: FUSE file systems on
  // libfuse 2 (fusefat, smbnetfs) accept a call that leaves one of them
  // alone and then change neither.
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  struct timespec times[2];
  times[0] = st.st_atim;
  times[1].tv_sec = static_cast<time_t>(moment);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool PosixPlatform::create_empty_file(const char* path) {
  int fd =
      retry([&] { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

std::vector<std::string> PosixPlatform::arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// The arguments are the bytes the caller passed; nothing stands in.
bool PosixPlatform::argument_spelled_exactly(size_t) { return true; }

ProgramFile PosixPlatform::own_program(const char* argv0) {
  const char kSelf[] = "/proc/self/exe";
  ProgramFile program;
  // The name we were started under is argument zero's base name, a
  // link's own name included.
  if (argv0 != nullptr) {
    const char* base = std::strrchr(argv0, '/');
    program.started_as = base != nullptr ? base + 1 : argv0;
  }
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t size = ::readlink(kSelf, buffer.data(), buffer.size());
    if (size < 0) {
      program.name = program.file = argv0 != nullptr ? argv0 : "";
      return program;
    }
    if (static_cast<size_t>(size) < buffer.size()) {
      program.name.assign(buffer.data(), static_cast<size_t>(size));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // The link names a file that was replaced meanwhile (by setup, or an
  // upgrade) with " (deleted)" behind its path. The name still belongs to
  // the program, now to its newer file; a file that is really named so is
  // the one we run.
  const std::string deleted = " (deleted)";
  struct stat named, running;
  if (program.name.size() > deleted.size() &&
      program.name.compare(program.name.size() - deleted.size(), deleted.size(),
                           deleted) == 0 &&
      !(::stat(program.name.c_str(), &named) == 0 && ::stat(kSelf, &running) == 0 &&
        named.st_dev == running.st_dev && named.st_ino == running.st_ino))
    program.name.erase(program.name.size() - deleted.size());
  program.file = kSelf;

  // Started through the dynamic loader ("ld.so ./nota"), the system names
  // the loader as the running program, and our code lies in the file the
  // loader mapped. The path that maps gives for it counts only while the
  // file there has the mapping's device and inode; it stays open, so that
  // the run reads that very file even if the name passes to another.
  if (!started_through_loader()) return program;
  Mapping code;
  struct stat self, mapped;
  if (!mapping_at(reinterpret_cast<uintptr_t>(&mapping_at), &code) ||
      (::stat(kSelf, &self) == 0 && is_mapped_file(self, code)))
    return program;
  int fd = retry([&] { return ::open(code.path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return program;
  if (::fstat(fd, &mapped) != 0 || !is_mapped_file(mapped, code)) {
    ::close(fd);
    return program;
  }
  program.name = code.path;
  program.file = "/proc/self/fd/" + std::to_string(fd);
  return program;
}

// A replaced program file is gone from its name at once (rename), and the
// system keeps its bytes for as long as a run uses them.
void PosixPlatform::remove_old_copies(const std::vector<std::string>&) {}

void PosixPlatform::remove_unfinished_files() {
  for (Pending& slot : pending) {
    if (slot.set) ::unlink(slot.name);
    slot.set = 0;
  }
}

// The file a path names, every link resolved; empty if there is none.
std::string resolved_path(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return "";
  std::string target(resolved);
  ::free(resolved);
  return target;
}

int64_t monotonic_milliseconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the lock on `fd` that setup's stores share, trying again and again
// without waiting in the call until `deadline` (monotonic_milliseconds):
// anyone who may read the file may hold that lock as long as they like.
bool lock_before(int fd, int64_t deadline) {
  long pause = 1;
  for (;;) {
    if (retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    const int64_t left = deadline - monotonic_milliseconds();
    if (left <= 0) return false;
    pause = pause * 2 > 16 ? 16 : pause * 2;
    const int64_t wait = left < pause ? left : pause;
    struct timespec ts = {0, static_cast<long>(wait) * 1000000};
    ::nanosleep(&ts, nullptr);
  }
}

// Whether the file at `path` would take part in a rewrite beside `target`:
// a regular file that is not `target` under another name, and whose last
// `size` bytes `edit` takes. One that exists but can't be looked at might.
bool takes_part_beside(const char* path, const std::string& target, size_t size,
                       const std::function<bool(uint8_t* tail)>& edit) {
  const std::string other = resolved_path(path);
  if (other.empty() || other == target) return false;
  int fd = retry([&] {
    return ::open(other.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return true;
  struct stat st;
  std::vector<uint8_t> tail(size);
  bool part =
      ::fstat(fd, &st) != 0 ||
      (S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(size) &&
       read_exactly(fd, tail.data(), size, st.st_size - static_cast<off_t>(size)) &&
       edit(tail.data()));
  ::close(fd);
  return part;
}

Rewrite PosixPlatform::rewrite_file_tails(const std::vector<std::string>& paths,
                                          size_t size,
                                          const std::function<bool(uint8_t* tail)>& edit,
                                          size_t* failed) {
  // The first file, unless a further one stops it below.
  if (failed != nullptr) *failed = 0;
  if (paths.empty()) return Rewrite::cant_open;
  const std::string target = resolved_path(paths[0].c_str());
  if (target.empty()) return Rewrite::cant_open;

  // Another writer may replace the file while we wait for its lock; then
  // the lock is on a file that no longer has the name, so look again, with
  // a new wait: that writer is done, and we are one nearer the front.
  int fd = -1;
  struct stat st;
  for (;;) {
    const int64_t deadline = monotonic_milliseconds() + kProgramLockWaitMilliseconds;
    // Never waiting for a FIFO's other end: it is refused below.
    fd = retry([&] {
      return ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) return Rewrite::cant_open;
    struct stat now_named;
    // A file without its owner's write bit is read-only, also for root;
    // otherwise the user who started the run must be one its mode lets
    // write it, as if it were written in place: a copy that is
    // set-user-id or set-group-id lends no right to that. A file with
    // more than one name (hard links) would keep the old bytes under the
    // others, so it is refused too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0 ||
        st.st_nlink > 1 || ::access(target.c_str(), W_OK) != 0 ||
        !lock_before(fd, deadline)) {
      ::close(fd);
      return Rewrite::cant_open;
    }
    if (::stat(target.c_str(), &now_named) == 0 && now_named.st_dev == st.st_dev &&
        now_named.st_ino == st.st_ino && ::fstat(fd, &st) == 0)
      break;
    ::close(fd);
  }

  std::vector<uint8_t> tail(size);
  if (st.st_size < static_cast<off_t>(size) ||
      !read_exactly(fd, tail.data(), size, st.st_size - static_cast<off_t>(size)) ||
      !edit(tail.data())) {
    ::close(fd);
    return Rewrite::rejected;
  }
  // One rename replaces one file, and none could bring back a file that an
  // earlier one replaced if a later one failed; so the others can only be
  // other names of this file.
  for (size_t i = 1; i < paths.size(); ++i) {
    if (takes_part_beside(paths[i].c_str(), target, size, edit)) {
      ::close(fd);
      if (failed != nullptr) *failed = i;
      return Rewrite::cant_open;
    }
  }

  const std::string directory = directory_of(target);
  int dir = retry(
      [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dir >= 0) remove_stale_in(dir);

  std::string temporary;
  // A run stopped by a signal meanwhile takes the copy along.
  int out = create_held(pending[0], directory + "/", 0600, &temporary, true);
  if (out < 0) {
    if (dir >= 0) ::close(dir);
    ::close(fd);
    return Rewrite::cant_open;
  }
  off_t head = st.st_size - static_cast<off_t>(size);
  struct stat copy;
  // The copy must end up with the file's owner and group, or the program
  // would change hands; a user who may write the file but not own it
  // can't give them, so the file is refused as one that can't be replaced.
  // fchown clears the set-user-id and set-group-id bits, so the mode is
  // set after it, and the extended attributes after both.
  bool written = copy_range(fd, out, head) && write_all(out, tail.data(), size) &&
                 (::fchown(out, st.st_uid, st.st_gid) == 0 ||
                  (::fstat(out, &copy) == 0 && copy.st_uid == st.st_uid &&
                   copy.st_gid == st.st_gid)) &&
                 ::fchmod(out, st.st_mode & 07777) == 0 && copy_attributes(fd, out, st) &&
                 ::fsync(out) == 0;
  written = ::close(out) == 0 && written;
  release_hold_if_fresh(pending[0]);
  bool replaced = written && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!replaced) ::unlink(temporary.c_str());
  drop_pending(pending[0]);
  if (replaced && dir >= 0) ::fsync(dir);
  if (dir >= 0) ::close(dir);
  ::close(fd);
  return replaced ? Rewrite::ok : Rewrite::cant_open;
}

ProgramFile PosixPlatform::program_file(const char* path) {
  const char* base = std::strrchr(path, '/');
  return ProgramFile{path, path, base != nullptr ? base + 1 : path};
}

std::string PosixPlatform::file_beside(const ProgramFile& program, const char* name) {
  std::string::size_type slash = program.name.rfind('/');
  if (slash == std::string::npos) return name;
  return program.name.substr(0, slash + 1) + name;
}

// The other names of a program are symbolic links to its one file here,
// as the build and the install make them.
std::string PosixPlatform::file_for_name(const ProgramFile&, const char*) { return ""; }

}  // namespace

Platform& native_platform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace nota
