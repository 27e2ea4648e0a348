// Replacing program files by copies with a new tail (setup's store): open
// the file locked, write the copy beside it with the file's owner, mode and
// extended attributes, and swap it in by one rename.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {
namespace {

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

// The file a path names, every link resolved; empty if there is none.
std::string resolved_path(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return "";
  std::string target(resolved);
  ::free(resolved);
  return target;
}

// Whether the file at `path` would take part in a rewrite beside `target`:
// a regular file that is not `target` under another name, and whose last
// `size` bytes `edit` takes. One that exists but can't be looked at might.
bool takes_part_beside(const char* path, const std::string& target, size_t size,
                       const std::function<bool(uint8_t* tail)>& edit) {
  const std::string other = resolved_path(path);
  if (other.empty() || other == target) return false;
  const Descriptor fd(retry([&] {
    return ::open(other.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!fd) return true;
  struct stat st;
  std::vector<uint8_t> tail(size);
  return ::fstat(fd.get(), &st) != 0 ||
         (S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(size) &&
          read_exactly(fd.get(), tail.data(), size,
                       st.st_size - static_cast<off_t>(size)) &&
          edit(tail.data()));
}

// One rename replaces one file, and none could bring back a file that an
// earlier one replaced if a later one failed; so the paths after the first
// can only be other names of `target`. The index of the first that would
// take part as a file of its own; 0 where there is none.
size_t first_other_file(const std::vector<std::string>& paths, const std::string& target,
                        size_t size, const std::function<bool(uint8_t* tail)>& edit) {
  for (size_t i = 1; i < paths.size(); ++i) {
    if (takes_part_beside(paths[i].c_str(), target, size, edit)) return i;
  }
  return 0;
}

// A file being replaced, from its opening to the swap. The descriptors
// close in the reverse order of the steps that opened them: the copy's,
// the directory's, the file's.
struct Replacement {
  std::string target;  // the file's path, every link resolved
  Descriptor file;     // open for reading and locked
  struct stat st;      // its status once locked
  std::vector<uint8_t> tail;
  Descriptor directory;  // where it opens: the flush after the swap
  Descriptor copy;       // the copy beside it, being written
  std::string copy_name;
  // The age, in seconds, at which a copy that a killed run left is stale.
  int64_t stale_age = 0;
};

// Opens the file to replace and takes the lock that other writers take. A
// file without its owner's write bit is read-only, also for root;
// otherwise the user who started the run must be one its mode lets write
// it, as if it were written in place: a copy that is set-user-id or
// set-group-id lends no right to that. A file with more than one name
// (hard links) would keep the old bytes under the others, so it is refused
// too. Another writer may replace the file while we wait for its lock;
// then the lock is on a file that no longer has the name, so look again,
// with a new wait: that writer is done, and we are one nearer the front.
bool open_for_replacing(Replacement* file) {
  const char* target = file->target.c_str();
  struct stat& st = file->st;
  for (;;) {
    const int64_t deadline = monotonic_milliseconds() + kProgramLockWaitMilliseconds;
    // Never waiting for a FIFO's other end: it is refused below.
    Descriptor fd(retry(
        [&] { return ::open(target, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd) return false;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) == 0 || st.st_nlink > 1 || ::access(target, W_OK) != 0 ||
        !lock_before(fd.get(), deadline))
      return false;
    struct stat now_named;
    if (::stat(target, &now_named) == 0 && now_named.st_dev == st.st_dev &&
        now_named.st_ino == st.st_ino && ::fstat(fd.get(), &st) == 0) {
      file->file = std::move(fd);
      return true;
    }
  }
}

// Reads the file's last `size` bytes into its tail and lets `edit` change
// them; false where the file is shorter or `edit` refuses them.
bool edit_tail(Replacement* file, size_t size,
               const std::function<bool(uint8_t* tail)>& edit) {
  file->tail.resize(size);
  return file->st.st_size >= static_cast<off_t>(size) &&
         read_exactly(file->file.get(), file->tail.data(), size,
                      file->st.st_size - static_cast<off_t>(size)) &&
         edit(file->tail.data());
}

// Creates the copy beside the file, under a temporary name, once the
// stale copies of killed runs (by the file's stale_age) are gone from
// there. A run stopped by a
// signal meanwhile takes the copy along.
bool create_copy(Replacement* file) {
  const std::string directory = directory_of(file->target);
  file->directory.reset(retry(
      [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (file->directory) remove_stale_in(file->directory.get(), file->stale_age);
  file->copy.reset(
      create_held(pending[0], AT_FDCWD, directory + "/", 0600, &file->copy_name, true));
  return static_cast<bool>(file->copy);
}

// Writes the copy: the file's bytes before the tail, the new tail, then
// the file's owner and group, or the program would change hands (a user
// who may write the file but not own it can't give them, so the file is
// refused as one that can't be replaced); fchown clears the set-user-id
// and set-group-id bits, so the mode is set after it, and the extended
// attributes after both. Flushed and closed; true when all of it went.
bool write_copy(Replacement* file, size_t size) {
  const struct stat& st = file->st;
  const int in = file->file.get();
  const int out = file->copy.get();
  const off_t head = st.st_size - static_cast<off_t>(size);
  struct stat copy;
  bool written = copy_range(in, out, head) && write_all(out, file->tail.data(), size) &&
                 (::fchown(out, st.st_uid, st.st_gid) == 0 ||
                  (::fstat(out, &copy) == 0 && copy.st_uid == st.st_uid &&
                   copy.st_gid == st.st_gid)) &&
                 ::fchmod(out, st.st_mode & 07777) == 0 && copy_attributes(in, out, st) &&
                 ::fsync(out) == 0;
  return file->copy.close() && written;
}

// Gives the copy the file's name, replacing it in one step, where it was
// `written` whole; else removes the copy. The directory's flush makes the
// new name last.
bool swap_in(Replacement* file, bool written) {
  release_hold_if_fresh(pending[0], file->stale_age);
  const bool replaced =
      written && ::rename(file->copy_name.c_str(), file->target.c_str()) == 0;
  if (!replaced) ::unlink(file->copy_name.c_str());
  drop_pending(pending[0]);
  if (replaced && file->directory) ::fsync(file->directory.get());
  return replaced;
}

}  // namespace

TailResult PosixPlatform::rewrite_file_tails(
    const std::vector<std::string>& paths, size_t size,
    const std::function<bool(uint8_t* tail)>& edit, int64_t stale_age, size_t* failed) {
  // The first file, unless a further one stops it below.
  if (failed != nullptr) *failed = 0;
  if (paths.empty()) return TailResult::cant_replace;
  Replacement file;
  file.stale_age = stale_age;
  file.target = resolved_path(paths[0].c_str());
  if (file.target.empty() || !open_for_replacing(&file)) return TailResult::cant_replace;
  if (!edit_tail(&file, size, edit)) return TailResult::rejected;
  const size_t other = first_other_file(paths, file.target, size, edit);
  if (other != 0) {
    if (failed != nullptr) *failed = other;
    return TailResult::cant_replace;
  }
  if (!create_copy(&file)) return TailResult::cant_replace;
  const bool written = write_copy(&file, size);
  return swap_in(&file, written) ? TailResult::ok : TailResult::cant_replace;
}

}  // namespace posix
}  // namespace nota
