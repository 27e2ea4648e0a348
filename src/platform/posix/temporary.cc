// Temporary files: a new one, held by its lock while the run writes it, its
// flush and its removal, and the removal of the stale ones that killed runs
// left.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {
namespace {

// A temporary name in the directory `prefix` names, with the clock's
// nanoseconds.
std::string unique_name(const std::string& prefix) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return prefix + temporary_name(static_cast<unsigned long>(::getpid()),
                                 static_cast<unsigned long>(ts.tv_nsec));
}

}  // namespace

bool is_stale(const struct stat& st) {
  return S_ISREG(st.st_mode) &&
         static_cast<int64_t>(::time(nullptr)) - static_cast<int64_t>(st.st_mtime) >
             kStaleTemporaryAge;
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
int create_held(Pending& slot, int dir, const std::string& prefix, mode_t mode,
                std::string* name, bool second_descriptor) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = unique_name(prefix);
    Descriptor fd(create_pending(slot, dir, candidate, mode, true));
    if (!fd) {
      if (errno == EEXIST) continue;
      return -1;
    }
    Descriptor second;
    int held = fd.get();
    if (second_descriptor) {
      second.reset(retry([&] {
        return ::openat(dir, candidate.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      }));
      held = second.get();
    }
    bool taken = held < 0 && errno == ENOENT;
    struct stat st;
    // A file of its creator's alone may still be opened by root, or by
    // another program of that user: the wait for its lock is bounded too.
    if (held >= 0 && lock_within_bound(held) && ::fstat(held, &st) == 0) {
      taken = st.st_nlink == 0;
    } else if (held >= 0) {
      second.reset();
      held = -1;
    }
    if (taken) {
      slot.set = 0;
      // The second descriptor goes first, then the one that writes.
      continue;
    }
    second.release();
    slot.held = held;
    *name = candidate;
    return fd.release();
  }
  errno = EEXIST;
  return -1;
}

// Lets go of the lock on a temporary file that is about to be named: a
// share that keeps an open file from being renamed (SMB does, even for the
// program holding it) then lets us. The file was written a moment ago, so
// no cleanup takes it for stale meanwhile, unless the clock says it is
// already (it jumped ahead since): then the lock stays. True when `out`
// then tells the file's device and inode.
bool release_hold_if_fresh(Pending& slot, struct stat* out) {
  struct stat st;
  if (slot.held < 0 || ::fstat(slot.held, &st) != 0) return false;
  if (!is_stale(st)) release_hold(slot);
  if (out != nullptr) *out = st;
  return true;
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
  Descriptor fd(retry([&] {
    return ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!fd) return;
  struct stat held, named;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &held) == 0 &&
      is_stale(held) && ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
      ::unlinkat(dir, name, 0) != 0 && errno == EBUSY) {
    // A share that removes no open file (SMB): the file is a dead run's,
    // and no run locks a file that isn't its own new one, so it can go
    // once we let it. The file system hears of a close only a moment
    // later (the dead run's too), so a few tries, a millisecond apart.
    fd.reset();
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (::unlinkat(dir, name, 0) == 0 || errno != EBUSY) return;
      ::poll(nullptr, 0, 1);
    }
  }
}

// Removes the stale temporary files in the directory `dir` refers to.
void remove_stale_in(int dir) {
  Descriptor listing(::dup(dir));
  if (!listing) return;
  DIR* entries = ::fdopendir(listing.get());
  if (entries == nullptr) return;
  // The listing closes it now.
  listing.release();
  while (struct dirent* entry = ::readdir(entries)) {
    if (is_temporary_name(entry->d_name)) remove_if_stale_at(dir, entry->d_name);
  }
  ::closedir(entries);
}

// The message is its creator's alone while it is written (or, given the
// netmail directory's owner, that owner's): no other user may open it, nor
// take its lock. It gets the mode the umask gives just before it is
// flushed to be named.
int PosixPlatform::create_temporary(std::string* name) {
  int fd = create_held(pending[0], dir_, "", 0600, name, false);
  if (fd >= 0) give_directory_owner(dir_, fd);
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

void PosixPlatform::remove_file(const char* name) {
  if (pending[0].set && std::strcmp(name, pending[0].name) == 0) release_hold(pending[0]);
  ::unlinkat(dir_, name, 0);
  if (pending[0].set && std::strcmp(name, pending[0].name) == 0) drop_pending(pending[0]);
}

void PosixPlatform::remove_stale_temporary(const char* name) {
  if (is_temporary_name(name)) remove_if_stale_at(dir_, name);
}

}  // namespace posix
}  // namespace nota
