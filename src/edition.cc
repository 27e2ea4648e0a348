#include "edition.h"

namespace nota {

const Edition kOs2Edition = {
    "nota",
    "Use DOS stub for change setup",
    false,
    2147483647,
    NumberScan::digits_wrapping,
    TextMode::os2,
    SemaphoreStamp::now_if_present,
};

const Edition kDosEdition = {
    "nota-dos",
    "NOTA /SETUP  to setup",
    true,
    32767,
    NumberScan::signed_saturating,
    TextMode::dos,
    SemaphoreStamp::message_time_or_create,
};

const Edition* const kEditions[2] = {&kOs2Edition, &kDosEdition};

const Edition& edition_for(const std::string& name) {
  return name == kDosEdition.name ? kDosEdition : kOs2Edition;
}

}  // namespace nota
