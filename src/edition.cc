#include "edition.h"

#include <cstring>

namespace nota {

const Edition kOs2Edition = {
    "os2",
    "Use DOS stub for change setup",
    false,
    2147483647,
    NumberScan::unsigned_short,
    TextMode::os2,
    SemaphoreStamp::now_if_present,
};

const Edition kDosEdition = {
    "dos",
    "NOTA /SETUP  to setup",
    true,
    32767,
    NumberScan::unsigned_int,
    TextMode::dos,
    SemaphoreStamp::message_time_or_create,
};

const Edition& edition_for(const char* argv0) {
  if (argv0 == nullptr) return kOs2Edition;
  const char* base = std::strrchr(argv0, '/');
  base = base != nullptr ? base + 1 : argv0;
  return std::strcmp(base, "nota-dos") == 0 ? kDosEdition : kOs2Edition;
}

}  // namespace nota
