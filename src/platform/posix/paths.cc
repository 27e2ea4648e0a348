// Paths that the semaphore and setup name: their form, their status, their
// times, and an empty file made at one.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {

// An absolute path, kept as typed: file names are case-sensitive here.
// Paths are bytes here, in no code page of the system's.
PathForm PosixPlatform::normalize_full_path(char* path) {
  return path[0] == '/' ? PathForm::full : PathForm::not_full;
}

PathStatus PosixPlatform::path_status(const char* path) {
  PathStatus status;
  struct stat st;
  if (::fstatat(dir_, path, &st, 0) != 0) {
    // A dangling link or an unreachable path is not a missing file that we
    // could create.
    status.exists =
        errno != ENOENT || ::fstatat(dir_, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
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
  return ::utimensat(dir_, path, times, 0) == 0;
}

bool PosixPlatform::set_modification_time(const char* path, int64_t moment) {
  // Both times are given, the access time as it is: FUSE file systems on
  // libfuse 2 (fusefat, smbnetfs) accept a call that leaves one of them
  // alone and then change neither.
  struct stat st;
  if (::fstatat(dir_, path, &st, 0) != 0) return false;
  struct timespec times[2];
  times[0] = st.st_atim;
  times[1].tv_sec = static_cast<time_t>(moment);
  times[1].tv_nsec = 0;
  return ::utimensat(dir_, path, times, 0) == 0;
}

bool PosixPlatform::create_empty_file(const char* path) {
  Descriptor fd(retry([&] {
    return ::openat(dir_, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }));
  return fd.close();
}

}  // namespace posix
}  // namespace nota
