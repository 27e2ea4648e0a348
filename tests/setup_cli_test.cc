// End to end: the DOS edition's setup dialog on a copy of the finished
// program, answered on standard input (and once on a terminal).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "settings/settings.h"
#include "test_support.h"

namespace nota {
namespace {

const std::string kRetry = "Invalid choise, try again: ";

std::string real_path_of(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string result = resolved != nullptr ? resolved : path;
  ::free(resolved);
  return result;
}

std::string netmail_prompt(const std::string& current) {
  return "NetMail directory [" + current + "]: ";
}
std::string address_prompt(const std::string& current) {
  return "Your FIDO address [" + current + "]: ";
}
std::string semaphore_prompt(const std::string& current) {
  return "New mail semaphore, NUL for disable [" + current + "]: ";
}

// Puts `text` and its NUL at the start of an 80-byte field whose other
// bytes are older text, with a non-NUL last byte: what a setup run must
// leave behind the new text.
void fill_field(char (&field)[kPathFieldSize], const std::string& text) {
  for (size_t i = 0; i < kPathFieldSize; ++i)
    field[i] = static_cast<char>('a' + i % 26);
  std::memcpy(field, text.c_str(), text.size() + 1);
}

// The DOS edition's setup run on a terminal of its own (a pseudo-terminal),
// so that a test can wait for a prompt before it types.
class Terminal {
 public:
  Terminal(const std::string& program, const std::string& directory) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      return;
    // Everything the child needs is ready before the fork, so that it
    // allocates nothing.
    std::string slave = ::ptsname(master_);
    Command command = program_command(program, "nota-dos", {"/setup"});
    std::vector<char*> argv;
    for (std::string& word : command.argv) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling tty
      if (fd < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execvp(command.file.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }

  // Reads until `text` has arrived; false if the program shows nothing
  // new for ten seconds or ends first.
  bool read_until(const std::string& text) {
    while (screen_.find(text, seen_) == std::string::npos) {
      if (!read_some(10000)) return false;
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }

  void type(const std::string& keys) {
    EXPECT_EQ(::write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // Reads what is left and waits for the end; the exit status.
  int finish() {
    while (read_some(10000)) {
    }
    return wait();
  }

  const std::string& screen() const { return screen_; }

 private:
  bool read_some(int timeout_ms) {
    struct pollfd fd = {master_, POLLIN, 0};
    if (::poll(&fd, 1, timeout_ms) <= 0) return false;
    char block[4096];
    ssize_t n = ::read(master_, block, sizeof block);
    if (n <= 0) return false;  // EIO once the program has closed its side
    screen_.append(block, static_cast<size_t>(n));
    return true;
  }

  int wait() {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (done < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t seen_ = 0;
};

class SetupCliTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dir_ = real_path_of(dir_);
    for (const char* sub : {"bin", "work", "net", "Mail"})
      ASSERT_EQ(::mkdir(path(sub).c_str(), 0755), 0);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
  }

  void configure(const std::string& netmail, const std::string& semaphore,
                 const NodeAddress& origin) {
    Settings settings;
    fill_field(settings.netmail_directory, netmail);
    fill_field(settings.semaphore_path, semaphore);
    settings.origin = origin;
    program_ = copy_program(path("bin"), settings);
    ASSERT_EQ(program_, path("bin/nota"));
    ASSERT_EQ(::chmod(program_.c_str(), 0751), 0);
    original_ = read_file(program_);
  }

  // A setup run of the DOS edition from the work directory.
  RunResult setup(const std::string& input,
                  const std::vector<std::string>& args = {"/setup"},
                  const std::string& name = "nota-dos") {
    RunOptions options;
    options.stdin_data = input;
    options.directory = path("work");
    RunResult result = run_program(path("bin/" + name), args, options);
    EXPECT_EQ(result.err, "");
    return result;
  }

  // The program file as it was, with `text` and its NUL put at `offset`
  // inside the trailer.
  std::string original_with(size_t offset, const std::string& text) const {
    std::string bytes = original_;
    bytes.replace(bytes.size() - kTrailerSize + offset, text.size(), text);
    return bytes;
  }

  std::string trailer() const {
    std::string bytes = read_file(program_);
    return bytes.size() >= kTrailerSize ? bytes.substr(bytes.size() - kTrailerSize)
                                        : "";
  }

  // Nothing new beside the program, nothing in the netmail directories,
  // and nota-dos still a link to nota.
  void expect_nothing_else() const {
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
    EXPECT_EQ(list(path("net")), std::vector<std::string>{});
    EXPECT_EQ(list(path("Mail")), std::vector<std::string>{});
    EXPECT_EQ(list(path("work")), std::vector<std::string>{});
    char target[16] = {};
    EXPECT_EQ(::readlink(path("bin/nota-dos").c_str(), target, sizeof target - 1), 4);
    EXPECT_STREQ(target, "nota");
  }

  mode_t mode() const {
    struct stat st;
    return ::stat(program_.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string program_;
  std::string original_;
};

std::string nul_terminated(const std::string& text) { return text + '\0'; }

TEST_F(SetupCliTest, TheDialogOfTheExample) {
  RunResult run = setup(path("Mail") + "\n1:2\n2/5.1\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, netmail_prompt(path("net")) + address_prompt("1:2/3") +
                         kRetry + semaphore_prompt(path("net/new.now")));
  std::string expected =
      original_with(kNetmailDirectoryOffset, nul_terminated(path("Mail")));
  expected.replace(expected.size() - kOriginSize, kOriginSize,
                   std::string("\1\0\2\0\5\0\1\0", 8));
  EXPECT_EQ(read_file(program_), expected);
  EXPECT_EQ(mode(), 0751u);
  expect_nothing_else();
}

TEST_F(SetupCliTest, EnterAtEveryQuestionKeepsTheFile) {
  const struct {
    std::string semaphore;
    NodeAddress origin;
    std::string offered;
  } rows[] = {
      {path("net/new.now"), {1, 2, 3, 4}, "1:2/3.4"},
      {"", {65535, 65535, 65535, 0}, "65535:65535/65535"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.offered);
    configure(path("net"), row.semaphore, row.origin);
    RunResult run = setup("\n\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, netmail_prompt(path("net")) + address_prompt(row.offered) +
                           semaphore_prompt(row.semaphore));
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_EQ(mode(), 0751u);
    expect_nothing_else();
  }
}

TEST_F(SetupCliTest, NetmailDirectoryAnswers) {
  const std::string longest = path(std::string(78 - dir_.size(), 'x'));
  const std::string too_long = path(std::string(79 - dir_.size(), 'y'));
  ASSERT_EQ(longest.size(), 79u);
  ASSERT_EQ(too_long.size(), 80u);
  ASSERT_EQ(::mkdir(longest.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(too_long.c_str(), 0755), 0);
  const struct {
    std::string current;
    std::string answer;
    int retries;
    std::string stored;
    const char* why;
  } rows[] = {
      {path("net"), path("Mail/"), 0, path("Mail/"), "stored as typed"},
      {path("net"), "../net", 1, path("Mail"), "a relative path"},
      {path("net"), path("mail"), 1, path("Mail"), "names keep their case"},
      {path("net"), path("missing"), 1, path("Mail"), "a missing directory"},
      {path("missing"), "", 1, path("Mail"), "Enter on a missing directory"},
      {path("net"), path("bin/nota"), 1, path("Mail"), "a file"},
      {path("net"), longest, 0, longest, "79 characters"},
      {path("net"), too_long, 1, path("Mail"), "80 characters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(row.current, "", NodeAddress{1, 2, 3, 0});
    std::string input = row.answer + "\n";
    if (row.retries > 0) input += path("Mail") + "\n";
    RunResult run = setup(input + "\n\n");
    EXPECT_EQ(run.status, 0);
    std::string retries;
    for (int i = 0; i < row.retries; ++i) retries += kRetry;
    EXPECT_EQ(run.out, netmail_prompt(row.current) + retries +
                           address_prompt("1:2/3") + semaphore_prompt(""));
    EXPECT_EQ(read_file(program_),
              original_with(kNetmailDirectoryOffset, nul_terminated(row.stored)));
  }
}

// Each answer is stored, and the next setup run offers it.
TEST_F(SetupCliTest, AddressAndSemaphoreAnswers) {
  const std::string before = path("net/new.now");
  const struct {
    std::string answers;  // to the second and third question
    int address_retries;
    int semaphore_retries;
    std::string origin_bytes;
    std::string semaphore;
    std::string offered_address;
    const char* why;
  } rows[] = {
      {"1:2/3\n\n", 0, 0, std::string("\1\0\2\0\3\0\0\0", 8), before, "1:2/3",
       "a full address; Enter keeps the semaphore"},
      {"2/3\nNUL\n", 0, 0, std::string("\7\0\2\0\3\0\0\0", 8), "", "7:2/3",
       "the current zone; NUL"},
      {"1:2/3.4\nnul\n", 0, 0, std::string("\1\0\2\0\3\0\4\0", 8), "",
       "1:2/3.4", "a point; nul"},
      {"1:2\n\nNul\n", 1, 0, std::string("\7\0\1\0\1\0\0\0", 8), "", "7:1/1",
       "a refused address, then Enter; Nul"},
      {"\nNUL \nNUL.X\nnew.now\n/No/Such/New.Now\n", 0, 3,
       std::string("\7\0\1\0\1\0\0\0", 8), "/No/Such/New.Now", "7:1/1",
       "NUL and a blank, NUL.X, a relative path; a path stored as typed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), before, NodeAddress{7, 1, 1, 0});
    RunResult run = setup("\n" + row.answers);
    EXPECT_EQ(run.status, 0);
    std::string address_retries, semaphore_retries;
    for (int i = 0; i < row.address_retries; ++i) address_retries += kRetry;
    for (int i = 0; i < row.semaphore_retries; ++i) semaphore_retries += kRetry;
    EXPECT_EQ(run.out, netmail_prompt(path("net")) + address_prompt("7:1/1") +
                           address_retries + semaphore_prompt(before) +
                           semaphore_retries);
    std::string stored = trailer();
    EXPECT_EQ(stored.substr(kOriginOffset), row.origin_bytes);
    EXPECT_EQ(stored.substr(kSemaphorePathOffset, row.semaphore.size() + 1),
              nul_terminated(row.semaphore));

    RunResult next = setup("\n\n");
    EXPECT_EQ(next.status, 6);
    EXPECT_EQ(next.out, netmail_prompt(path("net")) +
                            address_prompt(row.offered_address) +
                            semaphore_prompt(row.semaphore));
    expect_nothing_else();
  }
}

TEST_F(SetupCliTest, EndOfInputWritesNothing) {
  const std::string asked_1 = netmail_prompt(path("net"));
  const std::string asked_2 = asked_1 + address_prompt("1:2/3");
  const std::string asked_3 = asked_2 + semaphore_prompt(path("net/new.now"));
  const struct {
    std::string input;
    std::string out;
  } rows[] = {
      {"", asked_1},
      {path("Mail") + "\n", asked_2},
      {path("Mail") + "\n5/5\n", asked_3},
      {path("Mail") + "\n5/5\nrelative\n", asked_3 + kRetry},
      {path("Mail") + "\n5/5\n\x1a" "NUL\n", asked_3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    RunResult run = setup(row.input);
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(read_file(program_), original_);
    expect_nothing_else();
  }
}

TEST_F(SetupCliTest, ProgramFileThatCantBeReplaced) {
  const struct {
    mode_t mode;
    long file_size_limit;
    const char* why;
  } rows[] = {
      {0555, -1, "no write bit for the owner counts as read-only, as root too"},
      {0751, 4096, "the copy can't be written in full"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_EQ(::chmod(program_.c_str(), row.mode), 0);
    RunOptions options;
    options.stdin_data = path("Mail") + "\n9:9/9\nNUL\n";
    options.directory = path("work");
    options.file_size_limit = row.file_size_limit;
    RunResult run = run_program(path("bin/nota-dos"), {"/setup"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, netmail_prompt(path("net")) + address_prompt("1:2/3") +
                           semaphore_prompt(path("net/new.now")) + "Can't open " +
                           program_ + "!\n");
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_EQ(mode(), row.mode);
    expect_nothing_else();
  }
}

TEST_F(SetupCliTest, OnlyAUserTheModeLetsWriteMayReplaceIt) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  // The directory lets anyone replace the file; its mode decides.
  ASSERT_EQ(::chmod(path("bin").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path("work").c_str(), 0777), 0);
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const struct {
    uid_t owner;
    gid_t group;
    mode_t mode;
    int status;
    const char* why;
  } rows[] = {
      {0, 0, 0755, 1, "another owner's file that only its owner may write"},
      {0, nobody->pw_gid, 0775, 1,
       "a group member may write it, but the copy can't keep its owner"},
      {nobody->pw_uid, nobody->pw_gid, 0755, 0, "the user's own file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    ASSERT_EQ(::chown(program_.c_str(), row.owner, row.group), 0);
    ASSERT_EQ(::chmod(program_.c_str(), row.mode), 0);
    RunOptions options;
    options.stdin_data = path("Mail") + "\n9:9/9\nNUL\n";
    options.directory = path("work");
    options.as_nobody = true;
    RunResult run = run_program(path("bin/nota-dos"), {"/setup"}, options);
    EXPECT_EQ(run.status, row.status);
    const std::string prompts = netmail_prompt(path("net")) + address_prompt("1:2/3") +
                                semaphore_prompt(path("net/new.now"));
    EXPECT_EQ(run.out, row.status == 0 ? prompts : prompts + "Can't open " + program_ + "!\n");
    EXPECT_EQ(read_file(program_) == original_, row.status != 0);
    struct stat st;
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, row.owner);
    EXPECT_EQ(st.st_gid, row.group);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    expect_nothing_else();
  }
}

TEST_F(SetupCliTest, StaleCopiesBesideTheProgramGo) {
  namespace fs = std::filesystem;
  const auto now = fs::file_time_type::clock::now();
  for (const char* name : {".nota-1-1-0.tmp", ".nota-2-1-0.tmp", ".nota-3-1-0.tmpx"}) {
    write_file("bin/" + std::string(name), "copy");
    fs::last_write_time(path("bin/" + std::string(name)),
                        now - std::chrono::seconds(kStaleTemporaryAge + 60));
  }
  fs::last_write_time(path("bin/.nota-2-1-0.tmp"),
                      now - std::chrono::seconds(kStaleTemporaryAge - 60));
  EXPECT_EQ(setup("\n\n\n").status, 0);
  EXPECT_EQ(list(path("bin")), (std::vector<std::string>{".nota-2-1-0.tmp",
                                                        ".nota-3-1-0.tmpx", "nota",
                                                        "nota-dos"}));
}

TEST_F(SetupCliTest, TrailerDamagedWhileTheDialogWaits) {
  Terminal terminal(path("bin/nota-dos"), path("work"));
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.read_until(netmail_prompt(path("net"))));
  terminal.type(path("Mail") + "\r");
  ASSERT_TRUE(terminal.read_until(address_prompt("1:2/3")));
  terminal.type("9:9/9\r");
  ASSERT_TRUE(terminal.read_until(semaphore_prompt(path("net/new.now"))));

  // Another program replaces the file (a running program's file can't be
  // opened for writing) with one whose magic is gone.
  std::string damaged = original_;
  damaged[damaged.size() - kTrailerSize] = 'X';
  write_file("bin/other.tmp", damaged);
  ASSERT_EQ(::chmod(path("bin/other.tmp").c_str(), 0751), 0);
  ASSERT_EQ(::rename(path("bin/other.tmp").c_str(), program_.c_str()), 0);

  terminal.type("NUL\r");
  ASSERT_TRUE(terminal.read_until("NUL\r\n"));
  EXPECT_EQ(terminal.finish(), 2);
  EXPECT_EQ(terminal.screen().substr(terminal.screen().find("NUL\r\n") + 5),
            "Bad " + program_ + "!\r\n");
  EXPECT_EQ(read_file(program_), damaged);
  expect_nothing_else();
}

TEST_F(SetupCliTest, TheNextRunUsesTheNewSettings) {
  write_file("sem.now", "");
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("sem.now").c_str(), old, 0), 0);
  configure(path("net"), path("sem.now"), NodeAddress{1, 2, 3, 0});
  ASSERT_EQ(setup(path("Mail") + "\n3:4/5.6\nnul\n").status, 0);

  RunOptions options;
  options.stdin_data = "hello\n";
  options.directory = path("work");
  RunResult run = run_program(program_, {"", "a", "b", "1:2/3", "s"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Done.\n");
  EXPECT_EQ(list(path("net")), std::vector<std::string>{});
  ASSERT_EQ(list(path("Mail")), std::vector<std::string>{"1.msg"});
  std::string message = read_file(path("Mail/1.msg"));
  EXPECT_NE(message.find("\x01INTL 1:2/3 3:4/5\r"), std::string::npos);
  EXPECT_NE(message.find("\x01" "FMPT 6\r"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(path("sem.now").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000) << "the semaphore is disabled";
}

TEST_F(SetupCliTest, OnlyALoneSwitchToTheDosEditionAsks) {
  const std::string dialog = netmail_prompt(path("net"));
  const struct {
    std::string name;
    std::vector<std::string> args;
    int status;
    bool asks;
  } rows[] = {
      {"nota-dos", {"/SETUP"}, 6, true},
      {"nota-dos", {"/SeTuP"}, 6, true},
      {"nota", {"/setup"}, 0, false},
      {"nota-dos", {"/setup", "x"}, 0, false},
      {"nota-dos", {"/setup "}, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + row.args[0]);
    RunResult run = setup("", row.args, row.name);
    EXPECT_EQ(run.status, row.status);
    if (row.asks) {
      EXPECT_EQ(run.out, dialog);
    } else {
      EXPECT_EQ(run.out.rfind("Usage:\n", 0), 0u);
    }
  }
  EXPECT_EQ(read_file(program_), original_);

  // A trailer that can't be loaded ends the run before the first question.
  std::string damaged = original_;
  damaged[damaged.size() - kTrailerSize + 1] = 'W';
  write_file(program_, damaged);
  RunResult bad = setup("\n\n\n");
  EXPECT_EQ(bad.status, 5);
  EXPECT_EQ(bad.out, "Bad " + program_ + "!\n");
  EXPECT_EQ(read_file(program_), damaged);
}

TEST_F(SetupCliTest, PromptsAppearBeforeTheAnswerIsRead) {
  Terminal terminal(path("bin/nota-dos"), path("work"));
  ASSERT_TRUE(terminal.started());
  const struct {
    std::string prompt;
    std::string keys;  // Enter sends a carriage return
  } steps[] = {
      {netmail_prompt(path("net")), path("Mail") + "\r"},
      {address_prompt("1:2/3"), "1:2\r"},
      {kRetry, "2/5.1\r"},
      {semaphore_prompt(path("net/new.now")), "\r"},
  };
  std::string expected;
  for (const auto& step : steps) {
    ASSERT_TRUE(terminal.read_until(step.prompt))
        << "no prompt " << step.prompt << " in " << terminal.screen();
    terminal.type(step.keys);
    // The terminal echoes what was typed, the carriage return as a new line.
    expected += step.prompt + step.keys.substr(0, step.keys.size() - 1) + "\r\n";
  }
  EXPECT_EQ(terminal.finish(), 0);
  EXPECT_EQ(terminal.screen(), expected);
  std::string bytes = trailer();
  EXPECT_EQ(bytes.substr(kNetmailDirectoryOffset, path("Mail").size() + 1),
            nul_terminated(path("Mail")));
  EXPECT_EQ(bytes.substr(kOriginOffset), std::string("\1\0\2\0\5\0\1\0", 8));
  expect_nothing_else();
}

}  // namespace
}  // namespace nota
