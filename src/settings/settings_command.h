// nota-settings, the companion program that shows and sets a NOTA
// program's settings without the dialog: its command line, the checks of
// the values it is given (the setup dialog's own, setup.h), and how its
// runs end. Its run order is src/settings_main.cc.
#pragma once

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/standard_streams.h"
#include "platform/working_directory.h"
#include "settings/settings.h"
#include "settings/settings_text.h"

namespace nota {

// One KEY=VALUE of --set.
struct Assignment {
  const SettingName* setting;
  std::string value;
  size_t argument = 0;  // its place among the arguments after argument zero
  // False where the code page had no byte for a character of the
  // argument, and a look-alike stands in (CommandLine::argument_spelled_exactly).
  bool spelled_exactly = true;
};

struct SettingsCommand {
  bool help = false;                    // --help or /?: the usage text
  bool version = false;                 // --version: the name and version
  std::vector<Assignment> assignments;  // --set's; none to show the settings
  const char* take_from = nullptr;      // --set-from's OLD program
  const char* program = nullptr;        // PROGRAM; nullptr: the nota beside
};

enum class CommandProblem {
  none,
  unknown_option,        // an argument starting with "-" that is no option
  unknown_setting,       // KEY=VALUE with a KEY that names no setting
  given_twice,           // a KEY given again
  nothing_to_set,        // --set without KEY=VALUE
  nothing_to_take_from,  // --set-from without OLD
  extra_argument,        // anything after PROGRAM
};

// Reads the arguments after argument zero:
//   [PROGRAM] | --set KEY=VALUE... [PROGRAM] | --set-from OLD [PROGRAM]
//   | --help | /? | --version
// An argument whose text before its first "=" is letters a to z alone is
// a KEY=VALUE; any other (a name with a directory, say) is PROGRAM. On a
// problem, `object` is the argument it is about.
CommandProblem read_settings_command(const std::vector<std::string>& args,
                                     SettingsCommand* command, std::string* object);

// The three settings of `old` as --set takes them typed, so that an
// upgrade stores what typing them would store: a disabled semaphore as
// "nul", the origin with its point where it has one.
std::vector<Assignment> assignments_of(const Settings& old);

// Tests each value by the setup dialog's rules for its question, in the
// order given, and stores it in `settings`. A value must not be empty (an
// empty answer in the dialog stands for the current value), nor hold a
// line end or 0x1A (no answer can), nor be a path that a look-alike
// stands in for. On the first value refused, returns
// false with `refused` naming it and why, as its line says it
// ("netmail directory /x: no such directory"); `settings` may then hold
// the values before it, and are not to be stored.
[[nodiscard]] bool apply_assignments(Paths& paths, DirectoryGuard& start,
                                     const std::vector<Assignment>& assignments,
                                     Settings* settings, std::string* refused);

// The exit statuses of a run of nota-settings. Out of memory, it ends as
// nota does (console.h's end_runs_without_memory): ExitStatus::failed.
enum class SettingsStatus {
  ok = 0,           // shown, stored, the usage or version asked for
  cant_open = 1,    // the program file can't be opened or replaced
  bad = 2,          // the program file holds no settings
  refused = 3,      // a value refused
  wrong_usage = 4,  // the command line is not one the usage shows
};

// How a run of nota-settings ends.
enum class SettingsEnding {
  shown,           // the settings printed
  stored,          // nothing printed
  help,            // the usage text
  version,         // "nota-settings <version>"
  cant_open,       // "Can't open <program>!"
  bad,             // "Bad <program>!"
  refused,         // "<setting> <value>: <why>"
  unknown_option,  // "Unknown option <argument>!" and the usage text
  unknown_setting,
  given_twice,
  nothing_to_set,
  nothing_to_take_from,
  extra_argument,
};

SettingsEnding ending_for(CommandProblem problem);

// Prints the ending's line, naming `object`, and returns the exit status.
int end_settings_run(StandardStreams& console, SettingsEnding ending,
                     const std::string& object = "");

}  // namespace nota
