// The new-mail semaphore: a file whose time stamp tells the mail software
// that new netmail waits. Only its stamp ever changes; its content, size
// and mode stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/paths.h"

namespace nota {

// How a message run stamps the semaphore.
enum class SemaphoreStamp {
  now_if_present,          // touch an existing file with the time of the step
  message_time_or_create,  // stamp a writable file with the message time,
                           // create a missing one
};

// The longest semaphore path that a run away from its starting directory
// tests for a full path, its NUL included: the settings' field holds no
// longer one.
constexpr size_t kSemaphorePathCapacity = 80;

// Refreshes the semaphore at `path` the edition's way: now_if_present
// stamps an existing file with the current time (access and modification)
// and leaves a missing one missing; message_time_or_create stamps an
// existing file whose owner may write it with the message time (the
// current time where only the owner could set another) and creates a
// missing one empty. A relative path is taken from the current directory,
// the one the run started in; where the run couldn't make that current
// again (`at_start` false), only a full path is used and a relative one
// is left alone. Reports nothing; the run goes on whatever happens, so
// this returns nothing either.
void touch_semaphore(Paths& paths, SemaphoreStamp stamp, const char* path,
                     int64_t message_time, bool at_start);

}  // namespace nota
