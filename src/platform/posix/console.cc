// The console (standard input and output, the arguments) and the platform
// itself, made once for the run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {

// Ignores SIGPIPE, so that a closed output ends a write with an error we
// can report instead of killing us. The handlers that remove a file being
// written come with the first file (set_stop_handlers).
PosixPlatform::PosixPlatform() {
  // A run started with standard input, output or error closed would hand
  // that number to the first file it opens, and a message file could then
  // receive what we print. One poll tells which are closed.
  struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(standard, 3, 0) > 0) {
    for (const struct pollfd& fd : standard) {
      if ((fd.revents & POLLNVAL) == 0) continue;
      // Kept open where it took the closed one's number.
      Descriptor null(::open("/dev/null", O_RDWR));
      if (null.get() == fd.fd) null.release();
    }
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void PosixPlatform::write_stdout(const char* data, size_t size) {
  while (size > 0) {
    ssize_t done = retry([&] { return ::write(STDOUT_FILENO, data, size); });
    if (done > 0) {
      data += done;
      size -= static_cast<size_t>(done);
      continue;
    }
    if (done == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    // A standard output left non-blocking by whoever started us: its
    // reader may still be about to make room. A closed reader ends the
    // wait, and the next write fails.
    struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
    if (retry([&] { return ::poll(&ready, 1, -1); }) < 0) return;
  }
}

long PosixPlatform::read_stdin(uint8_t* data, size_t size) {
  for (;;) {
    ssize_t got = retry([&] { return ::read(STDIN_FILENO, data, size); });
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    // A standard input left non-blocking by whoever started us: its
    // writer may still be about to write.
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    if (retry([&] { return ::poll(&ready, 1, -1); }) < 0) return -1;
  }
}

std::vector<std::string> PosixPlatform::arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// The arguments are the bytes the caller passed; nothing stands in.
bool PosixPlatform::argument_spelled_exactly(size_t) { return true; }

}  // namespace posix

Platform& native_platform() {
  static posix::PosixPlatform platform;
  return platform;
}

}  // namespace nota
