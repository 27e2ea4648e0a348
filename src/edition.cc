#include "edition.h"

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

const Edition& edition_for(const std::string& name) {
  return name == "nota-dos" ? kDosEdition : kOs2Edition;
}

}  // namespace nota
