// The process and its signals: the files that a stopped run takes along
// (the pending slots), the handlers of the stopping signals, the sections
// that hold them off, and where a core file goes.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {
namespace {

// The signals that end a run and would leave a temporary file behind. A
// crash signal is not among them: its leftover goes when it is stale.
constexpr int kStoppingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

void remove_pending_and_stop(int signal_number) {
  for (Pending& slot : pending) {
    if (slot.held >= 0) ::close(slot.held);
    if (slot.set) ::unlinkat(slot.dir, slot.name, 0);
  }
  // Ends the run by the same signal, as it would have ended without us.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

Pending pending[2] = {{{}, 0, AT_FDCWD, -1, -1}, {{}, 0, AT_FDCWD, -1, -1}};

bool pending_in(int dir) {
  for (const Pending& slot : pending) {
    if (slot.set && slot.dir == dir) return true;
  }
  return false;
}

// Sets the handlers of the stopping signals and ignores SIGXFSZ, so that a
// file size limit ends a write with an error we can report: once, on the
// first path that creates a file (a run that only prints needs neither).
// A signal that was ignored (nohup) is ignored again at once: one call
// each, and the moment in between is far too short to matter.
void set_stop_handlers() {
  static bool set = false;
  if (set) return;
  set = true;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction stop = {};
  stop.sa_handler = remove_pending_and_stop;
  sigfillset(&stop.sa_mask);
  for (int signal_number : kStoppingSignals) {
    struct sigaction old;
    if (::sigaction(signal_number, &stop, &old) == 0 && old.sa_handler == SIG_IGN)
      ::sigaction(signal_number, &old, nullptr);
  }
}

BlockedSignals::BlockedSignals() {
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int signal_number : kStoppingSignals) sigaddset(&stopping, signal_number);
  ::sigprocmask(SIG_BLOCK, &stopping, &before_);
}

void BlockedSignals::end() {
  if (!blocked_) return;
  blocked_ = false;
  const int saved = errno;
  ::sigprocmask(SIG_SETMASK, &before_, nullptr);
  errno = saved;
}

// Creates a new file and records it as pending in one step as far as the
// stopping signals are concerned, so the file can't be created and then
// missed by the handler. A name of the run's own (a temporary name, with
// its process's number in it) is recorded before the file is made: a
// signal in between removes nothing, or a file of that name that a dead
// run of the same number left. Any other name (a claim) may be another's,
// so the signals wait until the record is made.
int create_pending(Pending& slot, int dir, const std::string& name, mode_t mode,
                   bool own_name) {
  if (name.size() >= sizeof slot.name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  set_stop_handlers();
  auto create = [&] {
    return retry([&] {
      return ::openat(dir, name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    });
  };
  auto record = [&] {
    slot.set = 0;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.dir = dir;
    slot.set = 1;
  };
  if (own_name) {
    record();
    int fd = create();
    if (fd < 0) {
      int saved = errno;
      slot.set = 0;
      errno = saved;
    }
    return fd;
  }
  const BlockedSignals blocked;
  int fd = create();
  if (fd >= 0) record();
  return fd;
}

void release_hold(Pending& slot) {
  int held = slot.held;
  slot.held = -1;
  if (held >= 0) ::close(held);
}

// The file is complete under its name, or gone: nothing to take along
// any more, and its lock can go.
void drop_pending(Pending& slot) {
  slot.set = 0;
  release_hold(slot);
}

// The process never leaves the starting directory, so a core file goes
// there already.
void PosixPlatform::set_core_directory(int) {}

void PosixPlatform::remove_unfinished_files() {
  for (Pending& slot : pending) {
    if (slot.set) ::unlinkat(slot.dir, slot.name, 0);
    slot.set = 0;
  }
}

}  // namespace posix
}  // namespace nota
