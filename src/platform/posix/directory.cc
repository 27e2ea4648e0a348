// The current directory: entering it and back, why it can't be entered,
// its listing, the type of an entry in it, and its flush.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {

std::string directory_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void sync_directory(const char* dir) {
  const Descriptor fd(
      retry([&] { return ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd) ::fsync(fd.get());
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

void PosixPlatform::sync_current_directory() {
  if (listed_ != nullptr) {
    ::fsync(::dirfd(listed_));
    close_listed();
    return;
  }
  sync_directory(".");
}

}  // namespace posix
}  // namespace nota
