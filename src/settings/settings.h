// Loading and storing NOTA's settings: the trailer at the very end of its
// own program file (its layout and the Settings record: trailer.h), so both
// editions, which share the file, share them.
#pragma once

#include <string>
#include <vector>

#include "platform/program_files.h"
#include "settings/trailer.h"

namespace nota {

// Reads the settings from the trailer of the running program's file: ok,
// cant_open, or rejected where the file holds no trailer. Prints nothing;
// on failure `settings` are untouched.
TailResult load_settings(ProgramFiles& programs, const ProgramFile& program,
                         Settings* settings);

// The program files that hold the settings, the running program's own
// first. Where the system keeps each name a program goes by as a file of
// its own (ProgramFiles::twin_file), the files of the other editions'
// names beside it follow, for setup to keep in step.
std::vector<std::string> program_files(ProgramFiles& programs,
                                       const ProgramFile& program);

// Writes the settings into the trailers of the program files at `paths`
// together: the first must still hold one, and each other one that holds
// one takes part (ProgramFiles::rewrite_file_tails, whose result this is:
// rejected where the first holds no trailer). Each text and its NUL go
// over its field, the field's bytes behind them as the file has them.
// Prints nothing; on failure every file is unchanged, and `failed`, where
// given, names the one that stopped it.
TailResult store_settings(ProgramFiles& programs, const std::vector<std::string>& paths,
                          const Settings& settings, std::string* failed = nullptr);

}  // namespace nota
