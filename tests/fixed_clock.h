// The settings that start a program of this build with its clock fixed at
// one moment (fixed_clock.cc, preloaded), for RunOptions::program_environment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace nota {

inline std::vector<std::string> fixed_clock_environment(int64_t moment) {
  // A sanitizer build's runtime would refuse to come after the clock.
  std::string asan_options = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* more = std::getenv("ASAN_OPTIONS"))
    asan_options += std::string(":") + more;
  return {std::string("LD_PRELOAD=") + NOTA_FIXED_CLOCK_LIBRARY,
          "NOTA_FIXED_CLOCK=" + std::to_string(moment), asan_options};
}

}  // namespace nota
