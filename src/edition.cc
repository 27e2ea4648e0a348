/*
 * Defines the two rows of edition values and picks one of them by program name.
 */
#include "edition.h"

namespace nota {

const Edition kOs2Edition = {
    .name = "nota",
    .setup_usage_line = "Use DOS stub for change setup",
    .has_setup = false,
    .highest_message_number = 2147483647,
    .number_scan = NumberScan::digits_wrapping,
    .text_mode = TextMode::os2,
    .semaphore_stamp = SemaphoreStamp::now_if_present,
};

const Edition kDosEdition = {
    .name = "nota-dos",
    .setup_usage_line = "NOTA /SETUP  to setup",
    .has_setup = true,
    .highest_message_number = 32767,
    .number_scan = NumberScan::signed_saturating,
    .text_mode = TextMode::dos,
    .semaphore_stamp = SemaphoreStamp::message_time_or_create,
};

const Edition* const kEditions[2] = {&kOs2Edition, &kDosEdition};

// The match is exact, case included: "nota-dos" gives the DOS row, "NOTA-DOS" or an empty name the
// OS/2 one.
const Edition& edition_for(const std::string& name) {
  return name == kDosEdition.name ? kDosEdition : kOs2Edition;
}

}  // namespace nota
