// The state that runs update one at a time: a few bytes in a file
// (update_state_file), or the name of a file, moved on under the lock of
// another (update_named_state).

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {
namespace {

// How much of a lock file an earlier state may fill: a few bytes, and one
// more so that a longer file shows.
constexpr size_t kStateFileBytes = 16;

// Creates the empty file `name`, for its owner and group alone, unless a
// file has that name; it gets the netmail directory's owner and group
// where NOTA gives them.
bool create_state_name(int dir, const char* name) {
  const Descriptor fd(retry([&] {
    return ::openat(
        dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0660);
  }));
  if (!fd) return false;
  give_directory_owner(dir, fd.get());
  return true;
}

// Reads the first bytes of the lock file `name` (held as `lock`) through a
// descriptor of its own, so that the lock's descriptor writes after no
// read: FUSE file systems on libfuse 2 (fusefat, smbnetfs) drop a write
// below where the same descriptor read last. Where no descriptor is left
// for it, through the lock's.
ssize_t read_lock_file(int dir, int lock, const char* name, uint8_t* bytes, size_t size) {
  const Descriptor fd(retry([&] {
    return ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!fd && errno != EMFILE && errno != ENFILE) return -1;
  const int from = fd ? fd.get() : lock;
  return retry([&] { return ::pread(from, bytes, size, 0); });
}

}  // namespace

bool PosixPlatform::update_state_file(
    const char* name, uint8_t* bytes, size_t size,
    const std::function<size_t(uint8_t*, size_t)>& update) {
  // Never through a link, and never waiting for a FIFO's other end.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const Descriptor fd(
      retry([&] { return ::openat(dir_, name, O_RDWR | O_CREAT | flags, 0660); }));
  if (!fd) return false;
  // Where the file system has no locks, or another holds it too long, the
  // update goes on without one.
  lock_within_bound(fd.get());
  // A second name of another file is not ours to write.
  struct stat st;
  bool kept = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  if (kept) give_directory_owner(dir_, fd.get());
  size_t had = kept && st.st_size < static_cast<off_t>(size)
                   ? static_cast<size_t>(st.st_size)
                   : size;
  kept = kept && read_exactly(fd.get(), bytes, had, 0);
  if (!kept) return false;
  size_t now = update(bytes, had);
  // The new bytes go through a descriptor of their own: FAT through FUSE
  // (fusefat) drops a write below where the same descriptor read last.
  const Descriptor out(retry([&] { return ::openat(dir_, name, O_WRONLY | flags); }));
  struct stat written;
  return out && ::fstat(out.get(), &written) == 0 && written.st_dev == st.st_dev &&
         written.st_ino == st.st_ino && write_all_at(out.get(), bytes, now, 0) &&
         (st.st_size <= static_cast<off_t>(now) ||
          retry([&] { return ::ftruncate(out.get(), static_cast<off_t>(now)); }) == 0);
}

StateUpdate PosixPlatform::update_named_state(const char* lock_name, NamedState& state) {
  // Read-only is enough for the lock, so a lock file that another user
  // made serves too; it then tells no new name.
  const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Descriptor lock(retry([&] { return ::openat(dir_, lock_name, O_RDWR | flags, 0660); }));
  const bool writable = static_cast<bool>(lock);
  if (!lock && errno == EACCES)
    lock.reset(retry([&] { return ::openat(dir_, lock_name, O_RDONLY | flags, 0660); }));
  // A lock file that we may not read, or that is a link or a directory,
  // tells nothing, and the state goes on without it; one that failed
  // otherwise may hold an earlier version's state that a first name must
  // not fall below.
  const bool no_lock_file =
      !lock && (errno == EACCES || errno == ELOOP || errno == EISDIR);
  // Without the lock, renaming without replacing still lets one run
  // alone move the state from one name.
  const bool locked = lock && lock_within_bound(lock.get());
  // The caller's listing came before the lock; what it found can be
  // older than the state, and an empty one is looked at again.
  bool listed_again = false;
  bool hint_tried = false;
  bool moved = false;
  for (int attempt = 0; attempt < 8 && !moved; ++attempt) {
    const char* current = state.current();
    if (current == nullptr && !listed_again) {
      if (!list_state(state)) break;
      listed_again = true;
      continue;
    }
    if (current == nullptr) {
      // The first state name. A lock file that is a regular file of one
      // name may hold the state of an earlier version.
      uint8_t earlier[kStateFileBytes];
      ssize_t got = 0;
      struct stat st;
      if (lock) {
        if (::fstat(lock.get(), &st) != 0) break;
        if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size > 0) {
          got = read_lock_file(dir_, lock.get(), lock_name, earlier, sizeof earlier);
          if (got < 0) break;
        }
      } else if (!no_lock_file) {
        break;
      }
      const std::string next =
          state.next(got > 0 ? earlier : nullptr, static_cast<size_t>(got));
      if (create_state_name(dir_, next.c_str())) {
        moved = true;
        break;
      }
      if (errno != EEXIST || !list_state(state)) break;
      listed_again = true;
      continue;
    }
    const std::string from = current;
    const std::string next = state.next(nullptr, 0);
    int error = 0;
#ifdef SYS_renameat2
    // renameat2 with RENAME_NOREPLACE (1).
    if (::syscall(SYS_renameat2, dir_, from.c_str(), dir_, next.c_str(), 1) == 0) {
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
      if (::renameat(dir_, from.c_str(), dir_, next.c_str()) == 0) {
        moved = true;
        break;
      }
      error = errno;
    }
    if (error == ENOENT || error == EEXIST) {
      // Another run moved the state since the listing: to the name the
      // lock file tells, unless that is old too (or a share's listing
      // cache is).
      if (lock && !hint_tried) {
        hint_tried = true;
        uint8_t told[kStateFileBytes];
        ssize_t got = read_lock_file(dir_, lock.get(), lock_name, told, sizeof told);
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
      if (!list_state(state)) break;
      listed_again = true;
      continue;
    }
    // A share may report an error for a rename it did.
    struct stat st;
    if (::fstatat(dir_, next.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(dir_, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      moved = true;
      break;
    }
    // The name can't be changed (another user's file in a directory with
    // the sticky bit, say): a name of our own holds the state from now on,
    // and the old one goes where it may.
    if (create_state_name(dir_, next.c_str())) {
      ::unlinkat(dir_, from.c_str(), 0);
      moved = true;
      break;
    }
    if (errno != EEXIST || !list_state(state)) break;
    listed_again = true;
  }
  if (moved && locked) {
    for (const std::string& other : state.others()) ::unlinkat(dir_, other.c_str(), 0);
    uint8_t told[kStateFileBytes];
    const size_t size = state.describe(told, sizeof told);
    // Never into a second name of another file, nor a FIFO. A lock file
    // that tells nothing yet is new: it gets the netmail directory's owner
    // and group where NOTA gives them.
    struct stat st;
    if (writable && size > 0 && ::fstat(lock.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink == 1) {
      if (st.st_size == 0) give_directory_owner(dir_, lock.get());
      write_all_at(lock.get(), told, size, 0);
    }
  }
  return moved ? StateUpdate::ok : StateUpdate::failed;
}

}  // namespace posix
}  // namespace nota
