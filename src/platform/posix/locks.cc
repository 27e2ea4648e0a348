// Waits for a lock that other runs, or other users, may hold: bounded,
// since anyone who may open a file may lock it and keep it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {
namespace {

// How long a run waits for a lock that another holds while nothing shows
// that it changes hands: the runs ahead of it hold one for milliseconds,
// but any user who may open the file may take it and keep it.
constexpr int kLockWaitMilliseconds = 10000;

// How often a run that waits for a lock looks whether it changes hands,
// and tries again where the wait itself may not wake when the lock is
// let go (a share's lock, which its server grants).
constexpr int kLockLookMilliseconds = 8;

void woken(int) {}

// A timer whose signal ends a blocking wait for a lock every
// kLockLookMilliseconds, so that the wait wakes at once when the lock is
// let go and still looks around in between. Its signal, the first
// real-time one, is none that stops the run: from the first wait on it
// is handled by doing nothing (no restart, so the wait ends) and let
// through where the run was started with it blocked. Not armed where the
// system has no such timer: the wait then polls.
class LockTimer {
 public:
  LockTimer() {
    static bool handled = false;
    if (!handled) {
      struct sigaction wake = {};
      wake.sa_handler = woken;
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGRTMIN);
      if (::sigaction(SIGRTMIN, &wake, nullptr) != 0 ||
          ::sigprocmask(SIG_UNBLOCK, &set, nullptr) != 0)
        return;
      handled = true;
    }
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    created_ = true;
    struct itimerspec every = {};
    every.it_value.tv_nsec = every.it_interval.tv_nsec = kLockLookMilliseconds * 1000000L;
    armed_ = ::timer_settime(timer_, 0, &every, nullptr) == 0;
  }
  ~LockTimer() {
    if (created_) ::timer_delete(timer_);
  }
  LockTimer(const LockTimer&) = delete;
  LockTimer& operator=(const LockTimer&) = delete;

  bool armed() const { return armed_; }

 private:
  timer_t timer_{};
  bool created_ = false;
  bool armed_ = false;
};

}  // namespace

// Takes the exclusive lock on `fd`, waiting for it while it changes hands
// (a run that held the serials' lock wrote its file: a burst of runs on a
// slow share may take longer than the bound in all), but no longer than
// kLockWaitMilliseconds without that. False where it can't be had in that
// time, or where the file system has no locks: the caller then goes on
// without. The wait blocks in the lock, woken by LockTimer; without the
// timer it polls, a millisecond at first and up to kLockLookMilliseconds.
bool lock_within_bound(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  const LockTimer timer;
  struct stat seen;
  bool known = false;
  // What the file tells, too: a share may keep its time stamps from
  // changing while it is open (SMB defers the write time), while the
  // bytes that each holder writes do change.
  uint8_t told[16];
  ssize_t told_size = -1;
  int waited = 0;
  int next_look = 0;
  for (int step = 1;; step = step < kLockLookMilliseconds ? step * 2 : step) {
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
      ssize_t got = -1;
      uint8_t bytes[sizeof told];
      {
        const Descriptor reader(
            ::open(own, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (reader) got = ::pread(reader.get(), bytes, sizeof bytes, 0);
      }
      if (got >= 0) {
        if (told_size >= 0 &&
            (got != told_size || std::memcmp(bytes, told, static_cast<size_t>(got)) != 0))
          waited = 0, next_look = 100;
        std::memcpy(told, bytes, static_cast<size_t>(got));
        told_size = got;
      }
    }
    if (waited >= kLockWaitMilliseconds) return false;
    if (timer.armed()) {
      if (::flock(fd, LOCK_EX) == 0) return true;
      if (errno != EINTR) return false;
      waited += kLockLookMilliseconds;
      continue;
    }
    ::poll(nullptr, 0, step);
    waited += step;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
  }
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

}  // namespace posix
}  // namespace nota
