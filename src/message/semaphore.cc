#include "message/semaphore.h"

#include <cstring>

namespace nota {

void touch_semaphore(Paths& paths, SemaphoreStamp stamp, const char* path,
                     int64_t message_time, bool at_start) {
  if (path[0] == '\0') return;
  if (!at_start) {
    // Away from the starting directory a relative path would name a file
    // in the netmail directory. The test may rewrite what it is given, so
    // it gets a copy (on the stack: the message has its name by now, and
    // the run must not fail for want of memory).
    char full[kSemaphorePathCapacity];
    if (std::strlen(path) >= sizeof full) return;
    std::strcpy(full, path);
    if (paths.normalize_full_path(full) != PathForm::full) return;
  }
  if (stamp == SemaphoreStamp::now_if_present) {
    // A missing file makes this fail, which leaves it missing.
    paths.set_times_to_now(path);
    return;
  }
  PathStatus status = paths.path_status(path);
  if (!status.exists) {
    paths.create_empty_file(path);
  } else if (status.regular && status.owner_writable) {
    // Only the file's owner may set a time of its choosing; a file that
    // others may write takes the current time from them instead.
    if (!paths.set_modification_time(path, message_time)) paths.set_times_to_now(path);
  }
}

}  // namespace nota
