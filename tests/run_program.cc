/*
 * Runs programs as child processes over three pipes and gathers what they print and how they end;
 * its last part makes copies of the finished program that hold chosen settings. program_command
 * builds the argument vector, with the emulator's words in front in a cross build. The Child
 * constructor forks and executes it, and wait drains both outputs before it reaps the child;
 * run_program is these two steps in one call. wait leaves pid_ at -1, so that the destructor,
 * which waits for a child not yet reaped, does nothing after it.
 */
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "program_emulator.h"

namespace nota {

Command program_command(const std::string& program, const std::string& argv0,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& program_environment) {
  Command command;
  // The macro brings its own commas or expands to nothing, so the array ends in a null pointer
  // either way. A native build is the case where that null stands first.
  const char* const emulator[] = {NOTA_PROGRAM_EMULATOR nullptr};
  if (emulator[0] == nullptr) {
    command.file = program;
    command.argv.push_back(argv0);
    command.environment = program_environment;
  } else {
    // The emulator hands the path on as argument zero, unless it has an
    // option for another one; settings for the program alone go through
    // its option for them, or else through the environment.
    command.file = emulator[0];
    for (const char* const* word = emulator; *word != nullptr; ++word)
      command.argv.push_back(*word);
    const std::string argv0_option = NOTA_PROGRAM_EMULATOR_ARGV0_OPTION;
    if (argv0 != program && !argv0_option.empty()) {
      command.argv.push_back(argv0_option);
      command.argv.push_back(argv0);
    }
    const std::string environment_option = NOTA_PROGRAM_EMULATOR_ENV_OPTION;
    for (const std::string& variable : program_environment) {
      if (environment_option.empty()) {
        command.environment.push_back(variable);
      } else {
        // The option is repeated for each variable, and before the program's path, since the words
        // after that path are the program's own arguments.
        command.argv.push_back(environment_option);
        command.argv.push_back(variable);
      }
    }
    command.argv.push_back(program);
  }
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return command;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& options) {
  // A child that stops reading its input must not take us down with it.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // dup2 in the child clears O_CLOEXEC on 0, 1 and 2. The other ends close at the exec, so the
  // program doesn't hold its own input open.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0)
    return;
  if (options.full_nonblocking_output) {
    // The flag belongs to the pipe's writing end, which the child shares.
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
    const std::string block(4096, 'f');
    // A nonblocking write of at most PIPE_BUF bytes goes in whole or not at all. Halving the size
    // from 4096 down to 1 therefore fills the pipe until not even one byte fits.
    for (size_t size = block.size(); size > 0; size /= 2) {
      ssize_t n;
      while ((n = ::write(out[1], block.data(), size)) > 0)
        filled_ += static_cast<size_t>(n);
    }
  }
  Command command = program_command(program, program, args, options.program_environment);
  // The pointers lead into command's own strings, so command must stay unchanged from here to the
  // execvp.
  std::vector<char*> argv;
  for (std::string& a : command.argv) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Done while still the caller's user, so nobody needs no right to reach the directory. Codes
    // 126, 125 and 127 tell a failed chdir, a failed change of user and a failed exec apart.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0)
      ::_exit(126);
    if (options.file_size_limit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);
    }
    for (const std::string& variable : options.environment)
      ::putenv(const_cast<char*>(variable.c_str()));
    // Set after options.environment, so for a name in both this value wins.
    for (const std::string& variable : command.environment)
      ::putenv(const_cast<char*>(variable.c_str()));
    if (options.ignored_signal != 0) ::signal(options.ignored_signal, SIG_IGN);
    if (options.core_dumps) {
      struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_CORE, &unlimited);
    }
    if (options.nonblocking_input) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    if (options.as_nobody) {
      struct passwd* nobody = ::getpwnam("nobody");
      // The order counts: once setuid has given root away, setgroups and setgid would be refused.
      if (nobody == nullptr ||
          ::setgroups(options.nobody_groups.size(), options.nobody_groups.data()) != 0 ||
          ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
        ::_exit(125);
    }
    // This limit and the next follow the lookup of nobody, which may itself need memory and
    // descriptors.
    if (options.address_space_limit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.address_space_limit);
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.open_files_limit >= 0) {
      // The limit counts the program's own descriptors: none that the
      // test's own caller left open (a lock that flock(1) holds, say).
      ::close_range(3, ~0U, 0);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.open_files_limit);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    ::execvp(command.file.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Had the parent kept the child's writing ends open, the reads in wait would not come to end of
  // file.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (!options.stdin_data.empty()) {
    // A separate writer, so a child that stops reading can't block us.
    int fd = ::dup(in_);
    // The thread may outlive this call, so it has its own copy of the data and its own descriptor;
    // close_input below drops in_ alone.
    std::string data = options.stdin_data;
    std::thread([fd, data] {
      size_t done = 0;
      while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    }).detach();
    close_input();
  }
}

Child::~Child() {
  if (pid_ > 0) wait();
}

bool Child::write_input(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Child::send_signal(int signal_number) {
  // The check is needed: kill with -1 would signal every process this one has the right to signal.
  if (pid_ > 0) ::kill(pid_, signal_number);
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

RunResult Child::wait() {
  RunResult result;
  close_input();
  if (filled_ > 0) {
    // The child's standard error closes when it ends.
    struct pollfd ended = {err_, 0, 0};
    ::poll(&ended, 1, 500);
  }
  // Both pipes are drained together. Reading one to its end first could leave the child stuck on
  // the other once that is full.
  struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char block[65536];
      ssize_t n = ::read(fds[i].fd, block, sizeof block);
      if (n > 0) {
        sinks[i]->append(block, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips an entry with a negative descriptor, so the loop goes on with the other pipe.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  out_ = err_ = -1;
  if (result.out.compare(0, filled_, std::string(filled_, 'f')) == 0)
    result.out.erase(0, filled_);
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_ = -1;
  return result;
}

bool can_run_as_nobody() { return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr; }

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  Child child(program, args, options);
  return child.wait();
}

}  // namespace nota

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace nota {

std::string built_program() { return NOTA_PROGRAM; }

std::string copy_program(const std::string& dir, const Settings& settings) {
  std::ifstream in(built_program(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  // A program that can't be read gives no bytes and ends here too.
  if (bytes.size() < kTrailerSize) return "";
  uint8_t trailer[kTrailerSize];
  encode_trailer(settings, trailer);
  bytes.replace(bytes.size() - kTrailerSize, kTrailerSize,
                reinterpret_cast<const char*>(trailer), kTrailerSize);
  std::string path = dir + "/nota";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  ::chmod(path.c_str(), 0755);
  // An earlier copy in the same directory leaves its link behind, and symlink fails on a name that
  // exists. The relative target ties the link to the nota beside it.
  std::string link = dir + "/nota-dos";
  ::unlink(link.c_str());
  if (::symlink("nota", link.c_str()) != 0) return "";
  return path;
}

Settings test_settings(const std::string& netmail, const std::string& semaphore,
                       const NodeAddress& origin) {
  Settings settings;
  EXPECT_TRUE(set_path_field(settings.netmail_directory, netmail.c_str())) << netmail;
  EXPECT_TRUE(set_path_field(settings.semaphore_path, semaphore.c_str())) << semaphore;
  settings.origin = origin;
  return settings;
}

}  // namespace nota
