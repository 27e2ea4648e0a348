// The settings that start a program of this build with its clock fixed at
// one moment (fixed_clock.cc, preloaded), for RunOptions::program_environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace nota {

// `library` is the preloaded clock; a run as another user needs a copy
// where that user may read it (the build tree may be closed to others).
inline std::vector<std::string> fixed_clock_environment(
    int64_t moment, const std::string& library = NOTA_FIXED_CLOCK_LIBRARY) {
  // A sanitizer build's runtime would refuse to come after the clock.
  std::string asan_options = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* more = std::getenv("ASAN_OPTIONS"))
    asan_options += std::string(":") + more;
  return {"LD_PRELOAD=" + library, "NOTA_FIXED_CLOCK=" + std::to_string(moment),
          asan_options};
}

}  // namespace nota

// A static program (NOTA_STATIC) loads no library, so nothing fixes its
// clock: a case that needs one skips there. The same code's dynamic
// builds run it.
#ifdef NOTA_STATIC_PROGRAM
#define SKIP_UNLESS_CLOCK_CAN_BE_FIXED() \
  GTEST_SKIP() << "a static program takes no preloaded clock"
#else
#define SKIP_UNLESS_CLOCK_CAN_BE_FIXED() \
  do {                                   \
  } while (false)
#endif
