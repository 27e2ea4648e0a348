// The only way from the program's logic to the operating system. Each step
// of the logic takes the roles it uses (the headers below, one each), so
// that tests can hand it a small fake of a role that scripts it or fails
// on request, and the real platform for the others. Each operating system
// implements them all in one Platform, chosen by the build (posix/,
// windows/, dos/); nothing else includes a system header.
#pragma once

#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/netmail_directory.h"
#include "platform/paths.h"
#include "platform/program_files.h"
#include "platform/standard_streams.h"
#include "platform/state_files.h"
#include "platform/working_directory.h"

namespace nota {

class Platform : public StandardStreams,
                 public CommandLine,
                 public Clock,
                 public WorkingDirectory,
                 public NetmailDirectory,
                 public StateFiles,
                 public Paths,
                 public ProgramFiles {
 public:
  ~Platform() override = default;

  // For a run that must end at once, wherever it is: removes the files it
  // is writing that are not complete yet (the temporary file, setup's
  // copy), as a run stopped by a signal does, whichever role made them.
  // Allocates no memory.
  virtual void remove_unfinished_files() = 0;
};

// The platform of the system the program was built for.
Platform& native_platform();

}  // namespace nota
