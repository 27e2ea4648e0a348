// Shared pieces of the fuzz targets: a check that stops the run where a
// property fails. The targets hand the logic fakes of the platform's roles
// (platform/fakes/), with no real platform behind them: they touch nothing
// outside the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fakes/absent_program_files.h"
#include "platform/fakes/scripted_streams.h"
#include "platform/fakes/slash_paths.h"
#include "settings/settings.h"

// A failed property is a finding like a crash: libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                  \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                                \
      std::abort();                                                            \
    }                                                                          \
  } while (false)

namespace nota {

// Whether two settings hold the same bytes, also behind each text's NUL.
inline bool same_bytes(const Settings& a, const Settings& b) {
  return std::memcmp(a.netmail_directory, b.netmail_directory, kPathFieldSize) == 0 &&
         std::memcmp(a.semaphore_path, b.semaphore_path, kPathFieldSize) == 0 &&
         a.origin == b.origin;
}

}  // namespace nota
