// Everything the program says, and how each run ends. All of it goes to
// standard output, and the texts are part of the program's behaviour:
// scripts and sysops read them.
#pragma once

#include <string>

#include "edition.h"
#include "platform/standard_streams.h"

namespace nota {

class Platform;

constexpr const char kUnknownAttribute[] = "WARNING: Unknown attribute '%c' ignored!\n";
constexpr const char kNetmailPrompt[] = "NetMail directory [%s]: ";
constexpr const char kAddressPrompt[] = "Your FIDO address [%s]: ";
constexpr const char kSemaphorePrompt[] = "New mail semaphore, NUL for disable [%s]: ";
constexpr const char kInvalidChoice[] = "Invalid choise, try again: ";
// The program file named can't be read (or replaced), or holds no trailer.
constexpr const char kCantOpen[] = "Can't open %s!\n";
constexpr const char kBadFile[] = "Bad %s!\n";

// The exit statuses of a run.
enum class ExitStatus {
  ok = 0,                  // message written; usage text; setup stored
  setup_cant_replace = 1,  // setup: the program file can't be opened or
                           // replaced
  setup_bad = 2,           // setup: the program file's trailer is gone
  bad_address = 3,         // the destination address is not an address
  cant_use_netmail = 4,    // the netmail directory can't be entered or
                           // read, or the message file can't be created
  failed = 5,              // the settings can't be read, a write failed, or
                           // the run can't get memory
  setup_input_ended = 6,   // setup: standard input ended before the end
  incomplete_command = 7,  // one to four arguments (or a /setup that asks
                           // for no dialog): the usage text, nothing done
};

// How a run ends. The step that knows what failed returns it; end_run is
// the one place that turns it into the line printed and the exit status.
enum class Ending {
  message_written,      // "Done."
  usage_shown,          // the usage text, asked for (no argument, --help)
  usage_incomplete,     // the usage text, for a command line that is short
  version_shown,        // "<program> <version>"
  setup_stored,         // nothing after the last prompt
  setup_cant_replace,   // "Can't open <program>!"
  setup_bad,            // "Bad <program>!"
  setup_input_ended,    // nothing more
  bad_address,          // "ERROR: incorrect fido address <address>!"
  cant_change,          // "ERROR: Can't change to <directory>!"
  cant_read,            // "ERROR: Can't read <directory>!"
  cant_create,          // "ERROR: Can't create <N.msg>!"
  settings_unreadable,  // "Can't open <program>!"
  settings_bad,         // "Bad <program>!"
  write_failed,         // "ERROR writing to <N.msg>!" and "Maybe disk full."
  out_of_memory,        // "ERROR: Not enough memory!"
};

// Prints the ending's line, naming `object` (the path, address or file
// name it is about), and returns the run's exit status.
int end_run(StandardStreams& console, Ending ending, const std::string& object = "");

// Both programs' first step once they have their platform (whose making
// allocates nothing): a run that can't get memory ends at once, wherever
// it was, instead of the allocation throwing. The files `platform` was
// writing go along, and the ending's line of out_of_memory is printed if
// that needs no more memory; if it does, the handler is entered again and
// the run ends without the line.
void end_runs_without_memory(Platform& platform);

// printf to standard output, whatever the length of the arguments.
void print(StandardStreams& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void print_usage(StandardStreams& console, const Edition& edition);

}  // namespace nota
