// The current directory: entering it and back, why it can't be entered,
// its listing, the type of an entry in it, and its flush.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {
namespace {

// The entries that one read of a listing gives, as a directory stream of
// the C library reads them.
alignas(struct dirent64) char listing_block[32768];

// Opens the directory `name` in `at` as a current directory: for reading
// where the user may read it, else as a name only (O_PATH), which serves
// every call but a listing and a flush. -1 where the user may not look up
// a name in it: `name` ends in ".", whose lookup needs the directory's
// search right, as entering it does.
int open_entered(int at, const char* name, bool* readable) {
  int fd = retry([&] { return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  *readable = fd >= 0;
  if (fd < 0 && errno == EACCES)
    fd = retry([&] { return ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC); });
  return fd;
}

}  // namespace

std::string directory_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A handle only: the process stays in the starting directory.
int PosixPlatform::remember_directory() { return 0; }

bool PosixPlatform::return_to_directory(int handle) {
  leave_directory();
  return handle >= 0;
}

bool PosixPlatform::change_directory(const char* path) {
  // An empty path names no directory (chdir says so too).
  const size_t size = std::strlen(path);
  if (size == 0) {
    errno = ENOENT;
    return false;
  }
  bool readable = false;
  int fd = -1;
  char inside[PATH_MAX];
  if (size + sizeof "/." <= sizeof inside) {
    std::memcpy(inside, path, size);
    std::memcpy(inside + size, "/.", sizeof "/.");
    fd = open_entered(dir_, inside, &readable);
  } else {
    // Too long for one more component: the directory first, then "." in
    // it.
    const Descriptor named(
        retry([&] { return ::openat(dir_, path, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (named) fd = open_entered(named.get(), ".", &readable);
  }
  if (fd < 0) return false;
  leave_directory();
  dir_ = fd;
  dir_readable_ = readable;
  return true;
}

// A descriptor that a pending file's name is relative to stays open: the
// stopping signals' handler may still remove that file through it.
void PosixPlatform::leave_directory() {
  if (listing_ >= 0 && listing_ != dir_) ::close(listing_);
  listing_ = -1;
  listing_moved_ = false;
  if (dir_ != AT_FDCWD && !pending_in(dir_)) ::close(dir_);
  dir_ = AT_FDCWD;
  dir_readable_ = false;
}

DirectoryProblem PosixPlatform::directory_problem(const char* path) {
  struct stat st;
  if (::fstatat(dir_, path, &st, 0) != 0) {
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
  return ::faccessat(dir_, path, X_OK, 0) != 0 && errno == EACCES
             ? DirectoryProblem::denied
             : DirectoryProblem::other;
}

int PosixPlatform::listing() {
  if (listing_ < 0) {
    listing_ = dir_readable_ ? dir_ : retry([&] {
      return ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    listing_moved_ = false;
  }
  return listing_;
}

bool PosixPlatform::read_listing(
    const std::function<void(const char* name, unsigned char type)>& visit) {
  const int fd = listing();
  if (fd < 0) return false;
  if (listing_moved_ && ::lseek(fd, 0, SEEK_SET) != 0) return false;
  listing_moved_ = true;
  for (;;) {
    const ssize_t got =
        retry([&] { return ::getdents64(fd, listing_block, sizeof listing_block); });
    // A directory removed meanwhile has no entries left: its listing ends.
    if (got == 0 || (got < 0 && errno == ENOENT)) return true;
    if (got < 0) return false;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(listing_block + at);
      at += entry->d_reclen;
      visit(entry->d_name, entry->d_type);
    }
  }
}

// The listing's descriptor stays open for what follows in the directory:
// a listing again (update_named_state) and the flush after a message's
// naming.
bool PosixPlatform::list_directory(
    const std::function<void(const char*, EntryType)>& visit) {
  return read_listing([&](const char* name, unsigned char d_type) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      return;
    EntryType type = EntryType::unknown;
    switch (d_type) {
      case DT_REG: type = EntryType::regular; break;
      case DT_DIR: type = EntryType::directory; break;
      case DT_UNKNOWN: type = EntryType::unknown; break;
      default: type = EntryType::other; break;
    }
    visit(name, type);
  });
}

bool PosixPlatform::list_state(NamedState& state) {
  state.clear();
  return read_listing([&](const char* name, unsigned char) { state.note(name); });
}

EntryType PosixPlatform::entry_type(const char* name) {
  struct stat st;
  if (::fstatat(dir_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::other;
  if (S_ISREG(st.st_mode)) return EntryType::regular;
  if (S_ISDIR(st.st_mode)) return EntryType::directory;
  return EntryType::other;
}

// Through the listing's descriptor. One opened for the flush alone (the
// starting directory's, say) closes after it.
void PosixPlatform::sync_current_directory() {
  const int fd = listing();
  if (fd < 0) return;
  ::fsync(fd);
  if (fd != dir_) {
    ::close(fd);
    listing_ = -1;
  }
}

}  // namespace posix
}  // namespace nota
