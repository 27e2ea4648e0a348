// End to end: the DOS edition's setup dialog on a copy of the finished
// program, answered on standard input (and once on a terminal).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dialog_text.h"
#include "run_program.h"
#include "settings/settings.h"
#include "test_support.h"
#include "usage_text.h"

namespace nota {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kRetry = "Invalid choise, try again: ";

std::string nul_terminated(const std::string& text) { return text + '\0'; }

// Runs a tool of this machine (setfacl, setcap, getfacl, ...) and waits
// for it; its exit status, and what it printed in `out` if asked for.
int run_tool(const std::vector<std::string>& words, std::string* out = nullptr) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  std::vector<std::string> copy = words;
  for (std::string& word : copy) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string printed;
  char block[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], block, sizeof block)) > 0)
    printed.append(block, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (out != nullptr) *out = printed;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether `name` is a program on the search path, or in the system
// directories that root's path has.
bool have_tool(const std::string& name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Extended attributes, access control lists and capabilities in the
// test's directory, set with the tools of the acl, attr and libcap2-bin
// packages.
#define SKIP_UNLESS_ATTRIBUTES_POSSIBLE(dir)              \
  do {                                                    \
    std::string why_not = attributes_missing(dir);        \
    if (!why_not.empty()) SKIP_OR_FAIL_UNDER_CI(why_not); \
  } while (false)

std::string attributes_missing(const std::string& dir) {
  for (const char* tool : {"setfacl", "getfacl", "setfattr", "setcap"}) {
    if (!have_tool(tool)) return std::string("no ") + tool + " (tools/install_deps.sh)";
  }
  const std::string probe = dir + "/probe";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return "can't create " + probe;
  ::close(fd);
  bool works = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0 &&
               run_tool({"setfacl", "-m", "u:nobody:r", probe}) == 0;
  ::unlink(probe.c_str());
  return works ? "" : dir + " holds no extended attributes or access control lists";
}

// Why the user can't give a file in DIR capabilities (setcap needs
// CAP_SETFCAP, which root has), or "" when he can.
std::string capabilities_missing(const std::string& dir) {
  const std::string probe = dir + "/probe";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return "can't create " + probe;
  ::close(fd);
  bool works = run_tool({"setcap", "cap_net_bind_service+ep", probe}) == 0;
  ::unlink(probe.c_str());
  return works ? "" : "can't set capabilities on a file in " + dir + " (root can)";
}

// Every extended attribute of a file (links followed): name and value.
std::map<std::string, std::string> attributes_of(const std::string& file) {
  std::map<std::string, std::string> attributes;
  std::vector<char> names(65536);
  ssize_t size = ::listxattr(file.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < size; at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    std::vector<char> value(65536);
    ssize_t length = ::getxattr(file.c_str(), name, value.data(), value.size());
    attributes[name] = length < 0 ? "(unreadable)" : std::string(value.data(), length);
  }
  return attributes;
}

// getfacl's view of a file: its access control list as text.
std::string access_control_list(const std::string& file) {
  std::string text;
  EXPECT_EQ(run_tool({"getfacl", "-p", file}, &text), 0);
  return text;
}

// The DOS edition's setup run on a terminal of its own (a pseudo-terminal),
// so that a test can wait for a prompt before it types.
class Terminal {
 public:
  Terminal(const std::string& program, const std::string& directory) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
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
    dir_ = real_path(dir_);
    for (const char* sub : {"bin", "work", "net", "Mail"}) make_dir(sub);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
  }

  void configure(const std::string& netmail, const std::string& semaphore,
                 const NodeAddress& origin) {
    // A new file each time, with no attribute of an earlier one.
    fs::remove(path("bin/nota"));
    Settings settings;
    fill_field(settings.netmail_directory, netmail);
    fill_field(settings.semaphore_path, semaphore);
    settings.origin = origin;
    program_ = copy_program(path("bin"), settings);
    ASSERT_EQ(program_, path("bin/nota"));
    set_mode(program_, 0751);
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

  // The program file as it was, with `text` put at `offset` inside the
  // trailer.
  std::string original_with(size_t offset, const std::string& text) const {
    std::string bytes = original_;
    bytes.replace(bytes.size() - kTrailerSize + offset, text.size(), text);
    return bytes;
  }

  // The program file as a setup run that stored these values leaves it:
  // each text and its NUL over its field, the older bytes behind them
  // kept, the new address; nothing else changed.
  std::string stored(const std::string& netmail, const std::string& semaphore,
                     const NodeAddress& origin) const {
    std::string bytes = original_;
    const size_t trailer = bytes.size() - kTrailerSize;
    bytes.replace(trailer + kNetmailDirectoryOffset, netmail.size() + 1,
                  nul_terminated(netmail));
    bytes.replace(trailer + kSemaphorePathOffset, semaphore.size() + 1,
                  nul_terminated(semaphore));
    bytes.replace(trailer + kOriginOffset, kOriginSize, origin_bytes(origin));
    return bytes;
  }

  // Nothing new beside the program, nothing in the netmail directories,
  // and nota-dos still a link to nota.
  void expect_nothing_else() const {
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
    EXPECT_EQ(list(path("net")), std::vector<std::string>{});
    EXPECT_EQ(list(path("Mail")), std::vector<std::string>{});
    EXPECT_EQ(list(path("work")), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(path("bin/nota-dos")));
    EXPECT_EQ(fs::read_symlink(path("bin/nota-dos")), "nota");
  }

  unsigned mode() const { return mode_of(program_); }

  // A setup run from the work directory that answers the netmail
  // directory Mail, the address 9:9/9 and NUL, started as bin/nota-dos.
  RunResult answer_setup(bool as_nobody) {
    RunResult result = answer_setup_quietly(as_nobody);
    EXPECT_EQ(result.err, "");
    return result;
  }
  // The same, leaving standard error to the caller.
  RunResult answer_setup_quietly(bool as_nobody) {
    RunOptions options;
    options.stdin_data = path("Mail") + "\n9:9/9\nNUL\n";
    options.directory = path("work");
    options.as_nobody = as_nobody;
    return run_program(path("bin/nota-dos"), {"/setup"}, options);
  }
  // What answer_setup prints on the way, after configure's values.
  std::string prompts() const {
    return netmail_prompt(path("net")) + address_prompt("1:2/3") +
           semaphore_prompt(path("net/new.now"));
  }
  std::string answered() const {
    return stored(path("Mail"), "", NodeAddress{9, 9, 9, 0});
  }

  std::string program_;
  std::string original_;
};

TEST_F(SetupCliTest, EnterAtEveryQuestionKeepsTheFile) {
  const struct {
    std::string semaphore;
    NodeAddress origin;
    std::string offered;
  } rows[] = {
      {path("net/new.now"), {1, 2, 3, 0}, "1:2/3"},
      {path("net/new.now"), {1, 2, 3, 4}, "1:2/3.4"},
      {"", {65535, 65535, 65535, 0}, "65535:65535/65535"},
      {"/s", {65535, 0, 65535, 65535}, "65535:0/65535.65535"},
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
  make_dir(longest);
  make_dir(too_long);
  fs::create_directory_symlink("Mail", path("link"));
  const struct {
    std::string current;
    std::string answer;
    int retries;
    std::string stored;
    const char* why;
  } rows[] = {
      {path("net"), path("Mail/"), 0, path("Mail/"), "stored as typed"},
      {path("net"), path("Mail/."), 0, path("Mail/."), "stored as typed, a dot too"},
      {path("net"), path("link"), 0, path("link"), "a link to a directory"},
      {path("net"), "/", 0, "/", "the root"},
      {path("Mail"), "", 0, path("Mail"), "Enter: the current value passes"},
      {path("net"), "../net", 1, path("Mail"), "a relative path"},
      {path("net"), path("mail"), 1, path("Mail"), "names keep their case"},
      {path("net"), " " + path("Mail"), 1, path("Mail"), "a leading blank"},
      {path("net"), path("missing"), 1, path("Mail"), "a missing directory"},
      {path("missing"), "", 1, path("Mail"), "Enter on a missing directory"},
      {"C:\\FIDO\\NETMAIL", "", 1, path("Mail"), "Enter on a DOS path"},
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
    EXPECT_EQ(run.out, netmail_prompt(row.current) + retries + address_prompt("1:2/3") +
                           semaphore_prompt(""));
    EXPECT_EQ(read_file(program_),
              original_with(kNetmailDirectoryOffset, nul_terminated(row.stored)));
  }
}

// Each answer is stored, and the next setup run offers it.
TEST_F(SetupCliTest, AddressAndSemaphoreAnswers) {
  const std::string before = path("net/new.now");
  const std::string s79 = "/" + std::string(78, 's');
  const std::string s80 = "/" + std::string(79, 's');
  const NodeAddress current{7, 1, 1, 9};
  const struct {
    std::string semaphore;  // before the run
    std::string answers;    // to the second and third question
    int address_retries;
    int semaphore_retries;
    NodeAddress origin;
    std::string stored;  // the semaphore after the run
    std::string offered_address;
    const char* why;
  } rows[] = {
      // clang-format off
      {before, "1:2/3\n\n", 0, 0, {1, 2, 3, 0}, before, "1:2/3",
       "a full address clears the point; Enter keeps the semaphore"},
      {before, "2/3\nNUL\n", 0, 0, {7, 2, 3, 0}, "", "7:2/3",
       "the current zone; NUL"},
      {before, "1:2/3.4\nnul\n", 0, 0, {1, 2, 3, 4}, "", "1:2/3.4",
       "a point; nul"},
      {before, "1:2\n\nNul\n", 1, 0, current, "", "7:1/1.9",
       "no node, then Enter keeps the address; Nul"},
      {before, " \n1:2/x\n2/3.\n+1:2/3\n\n", 3, 0, {1, 2, 3, 0}, before,
       "1:2/3", "a blank, no node number, no point number; the DOS scan takes a sign"},
      {before, "-1/2\n\n", 0, 0, {7, 65535, 2, 0}, before, "7:65535/2",
       "minus one is 65535"},
      {before, "258:65534/5.32768\n\n", 0, 0, {258, 65534, 5, 32768}, before,
       "258:65534/5.32768", "numbers with both bytes set, low byte first"},
      {before,
       "\nNUL \n NUL\nNUL.X\nnew.now\ne:\\tmp\\new.now\n/No/Such/New.Now\n", 0,
       5, current, "/No/Such/New.Now", "7:1/1.9",
       "NUL and a blank, a blank and NUL, NUL.X, a relative path, a DOS path; "
       "then a path that need not exist, as typed"},
      {"", "\n\n", 0, 0, current, "", "7:1/1.9", "Enter keeps it disabled"},
      {"nUl", "\n\n", 0, 0, current, "", "7:1/1.9", "Enter on a stored nul"},
      {"E:\\TMP\\NEWNET.NOW", "\n\nNUL\n", 0, 1, current, "", "7:1/1.9",
       "Enter on a DOS path is refused"},
      {before, "\n" + s79 + "\n", 0, 0, current, s79, "7:1/1.9", "79 characters"},
      {before, "\n" + s80 + "\nNUL\n", 0, 1, current, "", "7:1/1.9",
       "80 characters"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), row.semaphore, current);
    RunResult run = setup("\n" + row.answers);
    EXPECT_EQ(run.status, 0);
    std::string address_retries, semaphore_retries;
    for (int i = 0; i < row.address_retries; ++i) address_retries += kRetry;
    for (int i = 0; i < row.semaphore_retries; ++i) semaphore_retries += kRetry;
    EXPECT_EQ(run.out, netmail_prompt(path("net")) + address_prompt("7:1/1.9") +
                           address_retries + semaphore_prompt(row.semaphore) +
                           semaphore_retries);
    EXPECT_EQ(read_file(program_), stored(path("net"), row.stored, row.origin));
    EXPECT_EQ(mode(), 0751u);

    RunResult next = setup("\n\n");
    EXPECT_EQ(next.status, 6);
    EXPECT_EQ(next.out, netmail_prompt(path("net")) +
                            address_prompt(row.offered_address) +
                            semaphore_prompt(row.stored));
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
    const char* why;
  } rows[] = {
      // clang-format off
      {"", asked_1, "at the first question"},
      {"relative\n", asked_1 + kRetry, "after a refused directory"},
      {path("Mail") + "\n", asked_2, "at the second question"},
      {path("Mail") + "\n1:2\n", asked_2 + kRetry, "after a refused address"},
      {path("Mail") + "\n5/5\n", asked_3, "at the third question"},
      {path("Mail") + "\n5/5\nrelative\n", asked_3 + kRetry,
       "after a refused semaphore"},
      {path("Mail") + "\n5/5\n" + std::string(200, 'x'), asked_3 + kRetry,
       "inside a long answer"},
      {path("Mail") + "\n5/5\n\x1a" "NUL\n", asked_3,
       "0x1A before the third answer"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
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
    set_mode(program_, row.mode);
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
  set_mode(path("bin"), 0777);
  set_mode(path("work"), 0777);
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
    EXPECT_EQ(run.out,
              row.status == 0 ? prompts : prompts + "Can't open " + program_ + "!\n");
    EXPECT_EQ(read_file(program_), row.status == 0
                                       ? stored(path("Mail"), "", NodeAddress{9, 9, 9, 0})
                                       : original_);
    struct stat st;
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, row.owner);
    EXPECT_EQ(st.st_gid, row.group);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    expect_nothing_else();
  }
}

// A copy that runs with more rights than the user who starts it
// (set-user-id or set-group-id root, or capabilities that override file
// permissions) lets setup write only what that user may.
TEST_F(SetupCliTest, ACopyWithMoreRightsWritesOnlyWhatItsUserMay) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  SKIP_UNLESS_ATTRIBUTES_POSSIBLE(dir_);
  set_mode(path("bin"), 0777);
  set_mode(path("work"), 0777);
  const struct {
    mode_t mode;
    std::string capabilities;  // as setcap takes them, if any
    const char* why;
  } rows[] = {
      {04755, "", "set-user-id root"},
      {02755, "", "set-group-id root"},
      {06755, "", "set-user-id and set-group-id root"},
      {0755, "cap_chown,cap_dac_override,cap_fowner+ep",
       "capabilities to write, give and change any file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    set_mode(program_, row.mode);
    if (!row.capabilities.empty()) {
      ASSERT_EQ(run_tool({"setcap", row.capabilities, program_}), 0);
    }
    const auto attributes = attributes_of(program_);
    RunResult run = answer_setup_quietly(true);
#if defined(__SANITIZE_ADDRESS__)
    // A process that runs as another group than its user's can't be
    // traced, nor read its own environment, so the leak checker of a
    // sanitizer build gives up at the end and says so.
    if ((row.mode & (S_ISUID | S_ISGID)) == S_ISGID &&
        run.err.find("LeakSanitizer has encountered a fatal error") != std::string::npos)
      run.err.clear();
#endif
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, prompts() + "Can't open " + program_ + "!\n");
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_EQ(mode(), row.mode);
    EXPECT_EQ(attributes_of(program_), attributes);
    expect_nothing_else();
  }
}

// The new file carries the old one's extended attributes, as root sets
// them: an access control list (whose mask is the mode's group bits), a
// user attribute, capabilities, all of them on a set-user-id program; and
// none that the directory's default access control list would give it.
TEST_F(SetupCliTest, ExtendedAttributesStayWithTheFile) {
  SKIP_UNLESS_ATTRIBUTES_POSSIBLE(dir_);
  const std::string no_capabilities = capabilities_missing(dir_);
  if (!no_capabilities.empty()) SKIP_OR_FAIL_UNDER_CI(no_capabilities);
  const std::string acl = "setfacl -m u:nobody:rw,g:nogroup:r %p";
  const std::string user = "setfattr -n user.origin -v built-here %p";
  const std::string caps = "setcap cap_net_bind_service+ep %p";
  const struct {
    mode_t mode;
    std::vector<std::string> commands;  // %p the program, %d its directory
    const char* why;
  } rows[] = {
      // clang-format off
      {0751, {acl}, "an access control list: the group gets no write"},
      {0751, {user}, "a user attribute"},
      {0751, {caps}, "capabilities"},
      {04755, {acl, user, caps}, "all of them on a set-user-id program"},
      {0751, {"setfacl -d -m u:nobody:rwx %d"},
       "no access control list from the directory's default"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    set_mode(program_, row.mode);
    for (const std::string& command : row.commands) {
      std::vector<std::string> words;
      for (size_t at = 0; at < command.size();) {
        size_t end = std::min(command.find(' ', at), command.size());
        std::string word = command.substr(at, end - at);
        words.push_back(word == "%p" ? program_ : word == "%d" ? path("bin") : word);
        at = end + 1;
      }
      ASSERT_EQ(run_tool(words), 0) << command;
    }
    const auto attributes = attributes_of(program_);
    const unsigned mode_before = mode();
    const std::string list = access_control_list(program_);
    ASSERT_EQ(answer_setup(false).status, 0);
    EXPECT_EQ(read_file(program_), answered());
    EXPECT_EQ(attributes_of(program_), attributes);
    EXPECT_EQ(mode(), mode_before);
    EXPECT_EQ(access_control_list(program_), list);
    expect_nothing_else();
    ASSERT_EQ(run_tool({"setfacl", "-k", path("bin")}), 0);
  }
}

// A user who is not root keeps the attributes of the file that setup
// replaces, or setup refuses and leaves it as it was: only root may give
// a file capabilities.
TEST_F(SetupCliTest, AnAttributeThatCantBeCopiedStopsSetup) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  SKIP_UNLESS_ATTRIBUTES_POSSIBLE(dir_);
  set_mode(path("bin"), 0777);
  set_mode(path("work"), 0777);
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const struct {
    std::vector<std::string> command;
    int status;
    const char* why;
  } rows[] = {
      {{"setfacl", "-m", "u:root:rw"}, 0, "an access control list"},
      {{"setfattr", "-n", "user.origin", "-v", "built-here"}, 0, "a user attribute"},
      {{"setcap", "cap_net_bind_service+ep"}, 1, "capabilities"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    ASSERT_EQ(::chown(program_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::vector<std::string> command = row.command;
    command.push_back(program_);
    ASSERT_EQ(run_tool(command), 0);
    const auto attributes = attributes_of(program_);
    const unsigned mode_before = mode();
    RunResult run = answer_setup(true);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out,
              row.status == 0 ? prompts() : prompts() + "Can't open " + program_ + "!\n");
    EXPECT_EQ(read_file(program_), row.status == 0 ? answered() : original_);
    EXPECT_EQ(attributes_of(program_), attributes);
    EXPECT_EQ(mode(), mode_before);
    struct stat st;
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    expect_nothing_else();
  }
}

// Both names of the program must keep one set of settings, and a
// replaced file would keep the old ones under its other names: a program
// file with hard links is refused. A symbolic link is the way to a second
// name.
TEST_F(SetupCliTest, AProgramFileWithHardLinksIsRefused) {
  make_dir("spare");
  const struct {
    std::string link;     // the hard link made
    std::string started;  // the name setup is started under
    const char* why;
  } rows[] = {
      {"bin/nota-dos", "bin/nota-dos", "nota-dos a hard link, not a symbolic one"},
      {"spare/nota-dos", "spare/nota-dos", "a hard link in another directory"},
      {"spare/nota", "bin/nota-dos", "started through the symbolic link"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    fs::remove(path(row.link));
    fs::create_hard_link(program_, path(row.link));
    RunOptions options;
    options.stdin_data = path("Mail") + "\n9:9/9\nNUL\n";
    options.directory = path("work");
    RunResult run = run_program(path(row.started), {"/setup"}, options);
    EXPECT_EQ(run.status, 1);
    // The kernel names the program by the name it was started under.
    const std::string named =
        fs::is_symlink(path(row.started)) ? program_ : path(row.started);
    EXPECT_EQ(run.out, prompts() + "Can't open " + named + "!\n");
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_EQ(fs::hard_link_count(program_), 2u);
    EXPECT_TRUE(fs::equivalent(program_, path(row.link)));
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
    EXPECT_EQ(list(path("net")), std::vector<std::string>{});
    EXPECT_EQ(list(path("Mail")), std::vector<std::string>{});
    fs::remove(path(row.link));
    fs::remove(path("bin/nota-dos"));
  }
}

TEST_F(SetupCliTest, StaleCopiesBesideTheProgramGo) {
  const auto now = fs::file_time_type::clock::now();
  for (const char* name :
       {".nota-1-1-0.tmp", ".nota-2-1-0.tmp", ".nota-3-1-0.tmpx", ".nota-4-1-0.tmp"}) {
    write_file("bin/" + std::string(name), "copy");
    fs::last_write_time(path("bin/" + std::string(name)),
                        now - std::chrono::seconds(kStaleCopyAge + 60));
  }
  fs::last_write_time(path("bin/.nota-2-1-0.tmp"),
                      now - std::chrono::seconds(kStaleCopyAge - 60));
  // A copy that a setup run still holds, however old it looks: that run
  // holds it locked until the copy has its name.
  int held = ::open(path("bin/.nota-4-1-0.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(setup("\n\n\n").status, 0);
  ::close(held);
  EXPECT_EQ(list(path("bin")),
            (std::vector<std::string>{".nota-2-1-0.tmp", ".nota-3-1-0.tmpx",
                                      ".nota-4-1-0.tmp", "nota", "nota-dos"}));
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
  set_mode(path("bin/other.tmp"), 0751);
  fs::rename(path("bin/other.tmp"), program_);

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
  set_modification_time(path("sem.now"), 1000000000);
  configure(path("net"), path("sem.now"), NodeAddress{1, 2, 3, 0});
  ASSERT_EQ(setup(path("Mail") + "\n3:4/5.6\nnul\n").status, 0);

  RunOptions options;
  options.stdin_data = "hello\n";
  options.directory = path("work");
  RunResult run = run_program(program_, {"", "a", "b", "1:2/3", "s"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Done.\n");
  EXPECT_EQ(list(path("net")), std::vector<std::string>{});
  ASSERT_EQ(list_netmail(path("Mail")), (std::vector<std::string>{"2.msg"}));
  std::string message = read_file(path("Mail/2.msg"));
  ASSERT_GT(message.size(), 190u);
  EXPECT_EQ(le16(message, 168), 5) << "the origin node";
  EXPECT_EQ(le16(message, 172), 4) << "the origin net";
  EXPECT_EQ(message.substr(190), "\x01INTL 1:2/3 3:4/5\r\x01MSGID: 3:4/5.6 " +
                                     message_serial(message) + "\r\001FMPT 6\rhello\r"s +
                                     '\0');
  EXPECT_EQ(modification_time(path("sem.now")), 1000000000)
      << "the semaphore is disabled";
}

TEST_F(SetupCliTest, OnlyALoneSwitchToTheDosEditionAsks) {
  const std::string dialog = netmail_prompt(path("net"));
  const struct {
    std::string name;
    std::vector<std::string> args;
    bool asks;  // or shows the usage
    const char* why;
  } rows[] = {
      // clang-format off
      {"nota-dos", {"/setup"}, true, "the switch"},
      {"nota-dos", {"/SETUP"}, true, "in capitals"},
      {"nota-dos", {"/SeTuP"}, true, "in any ASCII case"},
      {"nota", {"/setup"}, false, "the OS/2 edition has no setup"},
      {"nota-dos", {"/setup", "x"}, false, "the switch with more arguments"},
      {"nota-dos", {"/setu"}, false, "too short"},
      {"nota-dos", {"/setupx"}, false, "not quite the switch"},
      {"nota-dos", {"/setup "}, false, "a blank behind it"},
      {"nota-dos", {"setup"}, false, "no slash"},
      {"nota-dos", {"-setup"}, false, "a dash"},
      {"nota-dos", {"\\setup"}, false, "a backslash"},
      {"nota-dos", {""}, false, "an empty argument"},
      {"nota-dos", {"/s\xc5\xbftup"}, false,
       "a long s, which Unicode would fold to S"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    RunResult run = setup("", row.args, row.name);
    EXPECT_EQ(run.status, row.asks ? 6 : 7)
        << "the usage text, the command line incomplete";
    if (row.asks) {
      EXPECT_EQ(run.out, dialog);
    } else {
      EXPECT_EQ(run.out, row.name == "nota" ? kOs2Usage : kDosUsage);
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
  EXPECT_EQ(read_file(program_),
            stored(path("Mail"), path("net/new.now"), NodeAddress{1, 2, 5, 1}));
  EXPECT_EQ(mode(), 0751u);
  expect_nothing_else();
}

}  // namespace
}  // namespace nota
