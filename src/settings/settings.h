// Loading and storing NOTA's settings: the trailer at the very end of its
// own program file (its layout and the Settings record: trailer.h), so both
// editions, which share the file, share them.
#pragma once

#include "platform/platform.h"
#include "settings/trailer.h"

namespace nota {

enum class TrailerResult {
  ok,
  cant_open,  // the file can't be opened (or, to store, replaced)
  bad,        // the file holds no trailer
};

// Reads the settings from the trailer of the running program's file.
// Prints nothing; on failure `settings` are untouched.
TrailerResult load_settings(Platform& platform, const ProgramFile& program,
                            Settings* settings);

// Writes the settings into the trailer of the program file at `path`,
// which must still hold one: each text and its NUL over its field, the
// field's bytes behind them as the file has them. Prints nothing; on
// failure the file is unchanged.
TrailerResult store_settings(Platform& platform, const char* path,
                             const Settings& settings);

}  // namespace nota
