// Whole reads and writes through a descriptor, the two small files a run
// reads whole parts of (a program's tail, a message's head), and what a new
// file gets from its directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {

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

// The mode that a file created with `mode` gets from the umask.
mode_t mode_from_umask(mode_t mode) {
  mode_t mask = ::umask(077);
  ::umask(mask);
  return mode & ~mask;
}

TailResult PosixPlatform::read_file_tail(const char* path, uint8_t* out, size_t size) {
  // A FIFO is no program file: never wait for its other end.
  const Descriptor fd(retry([&] {
    return ::openat(dir_, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!fd) return TailResult::cant_open;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return TailResult::cant_open;
  if (st.st_size < static_cast<off_t>(size) ||
      !read_exactly(fd.get(), out, size, st.st_size - static_cast<off_t>(size)))
    return TailResult::rejected;
  return TailResult::ok;
}

bool PosixPlatform::read_file_head(const char* name, uint8_t* out, size_t size) {
  // Never waiting for a FIFO's writer, nor taking a terminal.
  const Descriptor fd(retry([&] {
    return ::openat(dir_, name,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!fd) return false;
  struct stat st;
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
         read_exactly(fd.get(), out, size, 0);
}

}  // namespace posix
}  // namespace nota
