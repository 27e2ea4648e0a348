// Starts the built program as a child process with set arguments and
// standard input, and collects its standard output, standard error and
// exit status. A cross-built program is started through the build's
// emulator (CMAKE_CROSSCOMPILING_EMULATOR), with its path still argument
// zero.
#pragma once

#include <sys/types.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace nota {

// How to start a program of this build: the file to execute, its whole
// argument vector and NAME=value settings to add to the environment. In a
// cross build that is the emulator, given the program's path and, where
// the emulator has options for them, argument zero and the settings meant
// for the program alone.
struct Command {
  std::string file;
  std::vector<std::string> argv;
  std::vector<std::string> environment;
};
Command program_command(const std::string& program, const std::string& argv0,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& program_environment = {});

struct RunOptions {
  std::string stdin_data;
  std::string directory;                 // the child's current directory, if set
  long file_size_limit = -1;             // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  long address_space_limit = -1;         // RLIMIT_AS in bytes, from the program's start
  long open_files_limit = -1;            // RLIMIT_NOFILE, from the program's start
  int umask = -1;                        // the child's umask, if set
  std::vector<std::string> environment;  // NAME=value added to ours
  // NAME=value for the program alone, not for an emulator it runs under
  // (such as LD_PRELOAD).
  std::vector<std::string> program_environment;
  bool as_nobody = false;            // run as the user nobody, group nogroup
  std::vector<gid_t> nobody_groups;  // nobody's supplementary groups then
  bool nonblocking_input = false;    // standard input with O_NONBLOCK set
  // Standard output a pipe with O_NONBLOCK set that is full when the child
  // starts; its reader makes room only once the child has ended or half a
  // second has gone by. What filled it is not part of RunResult::out.
  bool full_nonblocking_output = false;
  int ignored_signal = 0;   // a signal the child starts with ignored
  bool core_dumps = false;  // lets a signal that dumps core do so
};

// A case this machine can't run, for the reason `why`: under CI (CI set
// in the environment), which installs every tool the tests use and runs
// them as root, a failure; elsewhere a skip.
#define SKIP_OR_FAIL_UNDER_CI(why)                     \
  do {                                                 \
    if (std::getenv("CI") != nullptr) FAIL() << (why); \
    GTEST_SKIP() << (why);                             \
  } while (false)

// A case whose other processes are tools of the machine (flock, timeout,
// sh), which an emulator of a cross build can't start: skipped there.
#define SKIP_UNDER_AN_EMULATOR()                                              \
  do {                                                                        \
    if (::nota::program_command("x", "x", {}).file != "x")                    \
      GTEST_SKIP() << "the machine's own tools can't run under the emulator"; \
  } while (false)

// Whether this process may start children as nobody (it runs as root).
bool can_run_as_nobody();
#define SKIP_UNLESS_NOBODY_POSSIBLE()                              \
  do {                                                             \
    if (!::nota::can_run_as_nobody())                              \
      SKIP_OR_FAIL_UNDER_CI("needs root to run a case as nobody"); \
  } while (false)

struct RunResult {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// A running child. Standard input stays open until close_input or wait.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const RunOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool write_input(const std::string& bytes);
  void send_signal(int signal_number);
  void close_input();
  // Closes standard input, reads all output and waits for the end.
  RunResult wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  size_t filled_ = 0;  // bytes of ours at the start of the output pipe
};

// Runs `program` (its path is also argument zero) with `args` and waits.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = RunOptions());

}  // namespace nota

#include "settings/settings.h"

namespace nota {

// The finished program of this build, trailer and all.
std::string built_program();

// Copies the finished program to `dir`/nota with its trailer holding
// `settings`, links `dir`/nota-dos to it and returns the copy's path.
std::string copy_program(const std::string& dir, const Settings& settings);

// Settings for a test: the given netmail directory and semaphore, origin
// 2:5020/100 unless given.
Settings test_settings(const std::string& netmail, const std::string& semaphore,
                       const NodeAddress& origin = NodeAddress{2, 5020, 100, 0});

}  // namespace nota
