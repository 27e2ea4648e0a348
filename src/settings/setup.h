// The DOS edition's setup dialog: asks for the netmail directory, the
// system's own address and the semaphore path, with the current values as
// defaults, and writes them into the program file's trailer.
#pragma once

#include "platform/platform.h"
#include "settings/settings.h"

namespace nota {

// Exit status of a run whose standard input ended during the dialog.
constexpr int kSetupInputEnded = 6;

// Whether the argument asks for the setup dialog: "/setup" in any case.
bool is_setup_switch(const char* argument);

// Runs the dialog on `settings` (already loaded from `program_path`) and
// stores the answers. Returns the run's exit status: 0 when stored, 1 or 2
// as store_settings, kSetupInputEnded when the input ended before the last
// answer (nothing is written then).
int run_setup(Platform& platform, const char* program_path,
              Settings* settings);

}  // namespace nota
