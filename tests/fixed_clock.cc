// A clock that shows one moment, for the end-to-end tests. Preloaded into
// the program under test (LD_PRELOAD), it answers the C library's time()
// with the number of seconds in NOTA_FIXED_CLOCK, so that a test can write
// a message at any moment, January 2038 and later included.
//
// No C library header is included: on a 32-bit system built with a 64-bit
// time_t, <time.h> renames time() to __time64(), and both must be answered
// here, each with its own width.

#include <cstdlib>

namespace {

long long fixed_moment() {
  const char* value = std::getenv("NOTA_FIXED_CLOCK");
  return value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
}

}  // namespace

// time_t as long: 32 bits on a 32-bit system's old interface, 64 elsewhere.
extern "C" long time(long* out) {
  long moment = static_cast<long>(fixed_moment());
  if (out != nullptr) *out = moment;
  return moment;
}

// The 64-bit time_t interface of a 32-bit system.
extern "C" long long __time64(long long* out) {
  long long moment = fixed_moment();
  if (out != nullptr) *out = moment;
  return moment;
}
