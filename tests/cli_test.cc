// End to end: the finished program, under both of its names, writing into
// a temporary netmail directory.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "fixed_clock.h"
#include "message/msg_file.h"
#include "message/msg_header.h"
#include "message/serial.h"
#include "platform/platform_common.h"
#include "run_program.h"
#include "test_support.h"
#include "usage_text.h"

namespace nota {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class CliTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The program prints paths in its messages and the tests compare them as text, so links in the
    // temporary directory's own path are resolved once, here.
    dir_ = real_path(dir_);
    for (const char* sub : {"net", "bin", "work"}) make_dir(sub);
    configure(test_settings(path("net"), ""));
  }

  void configure(const Settings& settings) {
    // Called again whenever a test needs other settings, since they live in the program file; the
    // copy under bin/ is made anew with them.
    nota_ = copy_program(path("bin"), settings);
    ASSERT_FALSE(nota_.empty());
    nota_dos_ = path("bin/nota-dos");
  }

  // Runs an edition from the work directory; nothing may reach stderr.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "", RunOptions options = RunOptions()) {
    // The input argument wins over whatever stdin_data the caller put into the options, while a
    // directory set there is kept. UTC fixes the header's date, which message_date works out in
    // UTC too.
    options.stdin_data = input;
    if (options.directory.empty()) options.directory = path("work");
    options.environment.push_back("TZ=UTC");
    RunResult result = run_program(program, args, options);
    EXPECT_EQ(result.err, "") << "nothing goes to standard error";
    return result;
  }

  // What the netmail directory holds but for the serial's state, which
  // every run that gets as far as its file keeps there (SerialCliTest).
  std::vector<std::string> messages() const { return list_netmail(path("net")); }

  // Empties the netmail directory, the serial's state included: the next
  // run is the first there, and its serial is its message time.
  void empty_netmail() const {
    for (const std::string& name : list(path("net"))) fs::remove(path("net/" + name));
  }

  std::vector<std::string> temporary_files() const {
    std::vector<std::string> names;
    for (const std::string& name : messages()) {
      if (is_temporary_name(name.c_str())) names.push_back(name);
    }
    return names;
  }

  // Waits (up to ten seconds) until running children have `count` files
  // open in the netmail directory.
  bool wait_for_file_in_netmail(size_t count = 1) const {
    // 1000 looks with 10 ms between them. Whatever lies in net/ besides the state counts, so a
    // test with files there already has to ask for more: 2 with one leftover present.
    for (int i = 0; i < 1000; ++i) {
      if (messages().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Starts `count` runs at once from the work directory with `options`,
  // the two editions in turn (the DOS edition first), each a message to
  // 1:2/3 whose text comes on its standard input.
  std::vector<std::unique_ptr<Child>> start_runs(int count, RunOptions options) const {
    options.directory = path("work");
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < count; ++i) {
      children.push_back(std::make_unique<Child>(
          i % 2 ? nota_ : nota_dos_, std::vector<std::string>{"", "a", "b", "1:2/3", "s"},
          options));
    }
    return children;
  }

  // Waits for each of `children`, which must end "Done." with status 0;
  // returns how many there were.
  static int expect_all_done(std::vector<std::unique_ptr<Child>>& children) {
    for (auto& child : children) {
      RunResult result = child->wait();
      EXPECT_EQ(result.out, "Done.\n");
      EXPECT_EQ(result.status, 0);
    }
    return static_cast<int>(children.size());
  }

  std::string nota_;
  std::string nota_dos_;
};

// The usage text is the answer to a call that asks for it (no argument,
// --help); to one to four arguments it comes with status 7, the command
// line is incomplete, so that a script whose variable came out empty does
// not take the message for written.
TEST_F(CliTest, UsageText) {
  struct Row {
    bool dos;
    std::vector<std::string> args;
    int status;
    const char* why;
  };
  const Row rows[] = {
      // clang-format off
      {false, {}, 0, "no arguments"},
      {true, {}, 0, "no arguments, DOS edition"},
      {false, {"--help"}, 0, "asked for"},
      {true, {"--help"}, 0, "asked for, DOS edition"},
      {false, {"P", "a", "b", "x:bad"}, 7, "four arguments: nothing is parsed"},
      {true, {"P", "a", "b", "x:bad"}, 7, "four arguments, DOS edition"},
      {false, {"PC", "Sysop", "2:5020/200", "Poll"}, 7, "an empty variable's argument gone"},
      {false, {"", "", ""}, 7, "three empty arguments"},
      {true, {""}, 7, "one empty argument"},
      {false, {"--help", "x"}, 7, "--help with more"},
      {false, {"--version", "x"}, 7, "--version with more"},
      {true, {"--HELP"}, 7, "an option is given as it is spelt"},
      // Which single arguments ask for the setup dialog instead is in
      // SetupCliTest.OnlyALoneSwitchToTheDosEditionAsks.
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunResult result = run(row.dos ? nota_dos_ : nota_, row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.dos ? kDosUsage : kOs2Usage);
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(CliTest, VersionIsOneLine) {
  const RunResult os2 = run(nota_, {"--version"});
  EXPECT_EQ(os2.status, 0);
  EXPECT_EQ(os2.out, "nota " NOTA_VERSION "\n");
  const RunResult dos = run(nota_dos_, {"--version"});
  EXPECT_EQ(dos.status, 0);
  EXPECT_EQ(dos.out, "nota-dos " NOTA_VERSION "\n");
  EXPECT_TRUE(messages().empty());
}

TEST_F(CliTest, DamagedTrailerEndsEveryRun) {
  std::string bytes = read_file(nota_);
  // The trailer's first byte, the K of its magic. Only nota_ is written to, yet the runs under
  // both names must fail and name that file.
  bytes[bytes.size() - 170] = 'X';
  write_file(nota_, bytes);
  const std::string expected = "Bad " + nota_ + "!\n";
  struct Row {
    bool dos;
    std::vector<std::string> args;
  };
  // Without arguments, with a full message and with the setup switch alike, the damaged trailer
  // ends the run before usage, message or dialog.
  const Row rows[] = {{false, {}},
                      {false, {"P", "a", "b", "1:2/3", "s"}},
                      {true, {"P", "a", "b", "1:2/3", "s"}},
                      {true, {"/setup"}}};
  for (const Row& row : rows) {
    RunResult result = run(row.dos ? nota_dos_ : nota_, row.args);
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.out, expected);
  }
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(list(path("work")).empty());
}

// The header's date field for the moment a run's serial stands for (the
// runs have TZ=UTC): 19 characters and a NUL.
std::string message_date(const std::string& serial) {
  // The serial is hexadecimal seconds since 1970: 65EC8780 is 1710000000 and gives 09 Mar 24
  // 16:00:00. The date matches the header for a run whose serial is its message time, such as the
  // first one in an empty netmail directory.
  time_t moment = static_cast<time_t>(std::stoul(serial, nullptr, 16));
  struct tm tm;
  char date[32] = "";
  if (::gmtime_r(&moment, &tm) != nullptr)
    std::strftime(date, sizeof date, "%d %b %y  %H:%M:%S", &tm);
  return std::string(date) + '\0';
}

// What a message header holds, as a test sets it.
struct Header {
  std::string from, to, subject;
  NodeAddress dest, orig;
  uint16_t attribute;
};

// The 190 bytes of a header, dated with the moment its run's serial
// stands for. Texts keep a byte for their NUL.
std::string header_bytes(const Header& header, const std::string& serial) {
  std::string bytes;
  auto text = [&bytes](const std::string& value, size_t size) {
    bytes += value.substr(0, size - 1);
    bytes.resize(bytes.size() + size - std::min(value.size(), size - 1), '\0');
  };
  auto number = [&bytes](uint16_t value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>(value >> 8);
  };
  text(header.from, 36);
  text(header.to, 36);
  text(header.subject, 72);
  bytes += message_date(serial);
  number(0);  // times read
  number(header.dest.node);
  number(header.orig.node);
  number(0);  // cost
  number(header.orig.net);
  number(header.dest.net);
  bytes.append(8, '\0');  // zones and points are not in the header
  number(0);              // reply to
  number(header.attribute);
  number(0);  // next reply
  return bytes;
}

TEST_F(CliTest, WholeMessageFile) {
  configure(test_settings(path("net"), "", NodeAddress{1, 2, 3, 4}));
  const std::string text = "line one\r\nline two\n\xe4\xf6\xfc last";
  for (const std::string& program : {nota_, nota_dos_}) {
    SCOPED_TRACE(program);
    RunResult result =
        run(program, {"PLKdu", "Kestro", "Mira Holst", "7:8/9.10", "Poll message"}, text);
    EXPECT_EQ(result.out, "Done.\n");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(messages(), std::vector<std::string>{"2.msg"});
    const std::string file = read_file(path("net/2.msg"));
    // The serial is the message time; the header's date must show it.
    const std::string serial = message_serial(file);
    ASSERT_EQ(serial.size(), 8u);
    // The header and the control lines field by field, as they are laid out.
    // clang-format off
    EXPECT_EQ(file.substr(0, 190),
              std::string("Kestro") + std::string(30, '\0') +
                  std::string("Mira Holst") + std::string(26, '\0') +
                  std::string("Poll message") + std::string(60, '\0') +
                  message_date(serial) +
                  "\0\0" "\x09\0" "\x03\0" "\0\0" "\x02\0" "\x08\0"s +
                  std::string(8, '\0') + "\0\0" "\x81\x01" "\0\0"s);
    EXPECT_EQ(file.substr(190),
              "\x01INTL 7:8/9 1:2/3\r"
              "\x01MSGID: 1:2/3.4 " + serial + "\r"
              "\001FMPT 4\r"
              "\x01TOPT 10\r"
              "\001FLAGS DIR FPU\r"
              "line one\rline two\r\xe4\xf6\xfc last" + std::string(1, '\0'));
    // clang-format on
    empty_netmail();
  }
}

TEST_F(CliTest, ControlLines) {
  const struct {
    NodeAddress orig;
    const char* dest;
    const char* attributes;
    NodeAddress dest_address;
    const char* intl;
    const char* msgid_address;
    const char* after_msgid;
    const char* why;
  } rows[] = {
      // clang-format off
      {{1, 2, 3, 0}, "1:2/5", "", {1, 2, 5, 0}, "\x01INTL 1:2/5 1:2/3\r", "1:2/3",
       "", "no points, no flags"},
      {{1, 2, 3, 4}, "7:8/9.10", "", {7, 8, 9, 10}, "\x01INTL 7:8/9 1:2/3\r",
       "1:2/3.4", "\001FMPT 4\r\x01TOPT 10\r", "both points"},
      {{1, 2, 3, 0}, "1:2/5", "UETD", {1, 2, 5, 0}, "\x01INTL 1:2/5 1:2/3\r",
       "1:2/3", "\001FLAGS DIR TFS KFS FPU\r", "every flag, in their fixed order"},
      {{1, 2, 3, 0}, "1:2/5", "u", {1, 2, 5, 0}, "\x01INTL 1:2/5 1:2/3\r", "1:2/3",
       "\001FLAGS FPU\r", "FPU alone"},
      {{0, 0, 0, 0}, "65535:65535/65535.65535", "", {65535, 65535, 65535, 65535},
       "\x01INTL 65535:65535/65535 0:0/0\r", "0:0/0", "\x01TOPT 65535\r",
       "largest and smallest numbers"},
      // clang-format on
  };
  for (const auto& row : rows) {
    configure(test_settings(path("net"), "", row.orig));
    for (const std::string& program : {nota_, nota_dos_}) {
      SCOPED_TRACE(std::string(row.why) + ", " + program);
      RunResult result =
          run(program, {row.attributes, "a", "b", row.dest, "s"}, "text\n");
      EXPECT_EQ(result.out, "Done.\n");
      EXPECT_EQ(result.status, 0);
      ASSERT_EQ(messages(), std::vector<std::string>{"2.msg"});
      const std::string file = read_file(path("net/2.msg"));
      const std::string serial = message_serial(file);
      EXPECT_EQ(file, header_bytes({"a", "b", "s", row.dest_address, row.orig, 0x0100},
                                   serial) +
                          row.intl + "\x01MSGID: " + row.msgid_address + " " + serial +
                          "\r" + row.after_msgid + "text\r" + '\0');
      empty_netmail();
    }
  }
}

TEST_F(CliTest, EmptyInputGivesHeaderLinesAndNul) {
  RunResult result = run(nota_, {"", "", "", "5:6/7", ""});
  EXPECT_EQ(result.out, "Done.\n");
  EXPECT_EQ(result.status, 0);
  const std::string file = read_file(path("net/2.msg"));
  const std::string serial = message_serial(file);
  EXPECT_EQ(file,
            header_bytes({"", "", "", {5, 6, 7, 0}, {2, 5020, 100, 0}, 0x0100}, serial) +
                "\x01INTL 5:6/7 2:5020/100\r\x01MSGID: 2:5020/100 " + serial + "\r" +
                '\0')
      << "empty names and subject, the local bit alone, no text";
}

TEST_F(CliTest, AttributeWarningsComeFirst) {
  RunResult result = run(nota_, {"pZx", "a", "b", "1:2/3", "s"});
  EXPECT_EQ(result.out,
            "WARNING: Unknown attribute 'Z' ignored!\n"
            "WARNING: Unknown attribute 'x' ignored!\n"
            "Done.\n");
  EXPECT_EQ(le16(read_file(path("net/2.msg")), 186), 0x0101);
}

// The next number is one above the highest message file's; gaps are
// never filled. (An empty directory gets 2.msg: see the next test.)
TEST_F(CliTest, Numbering) {
  write_file("net/3.msg", "x");
  write_file("net/12.MSG", "x");                    // any case
  make_dir("net/40.msg");                           // directories don't count
  fs::create_symlink("3.msg", path("net/60.msg"));  // nor links
  write_file("net/70.txt", "x");                    // nor other names
  write_file("net/-90.msg", "x");                   // nor numbers below one
  EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_EQ(read_file(path("net/3.msg")), "x");
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"-90.msg", "12.MSG", "13.msg", "14.msg", "3.msg",
                                      "40.msg", "60.msg", "70.txt"}));
}

// 1.msg is where a tosser keeps its high-water mark (the reply field of
// its header), and it skips every message at or below it: new numbers
// start at 2 and climb above the mark.
TEST_F(CliTest, NumbersClimbAboveTheHighWaterMark) {
  auto mark = [](uint16_t number) {
    std::string header(191, '\0');
    header[184] = static_cast<char>(number & 0xff);
    header[185] = static_cast<char>(number >> 8);
    return header;
  };
  struct Row {
    std::vector<std::pair<std::string, std::string>> present;
    std::vector<std::string> written;  // by the DOS edition, then the OS/2 one
    const char* why;
  };
  const Row rows[] = {
      // clang-format off
      {{}, {"2.msg", "3.msg"}, "an empty directory"},
      {{{"1.msg", mark(0)}}, {"2.msg", "3.msg"}, "a mark of 0"},
      {{{"1.msg", mark(20)}, {"3.msg", "x"}}, {"21.msg", "22.msg"}, "above the mark"},
      {{{"1.msg", mark(20)}, {"30.msg", "x"}}, {"31.msg", "32.msg"},
       "above a higher message"},
      {{{"1.msg", mark(32767)}, {"5.msg", "x"}}, {"6.msg", "32768.msg"},
       "a mark beyond the DOS edition's numbers counts only for the OS/2 edition"},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    empty_netmail();
    std::vector<std::string> expected;
    for (const auto& file : row.present) {
      write_file("net/" + file.first, file.second);
      expected.push_back(file.first);
    }
    EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}, "one\n").out, "Done.\n");
    EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}, "two\n").out, "Done.\n");
    expected.insert(expected.end(), row.written.begin(), row.written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(message_text(read_file(path("net/" + row.written[0]))), "one\r"s + '\0');
    EXPECT_EQ(message_text(read_file(path("net/" + row.written[1]))), "two\r"s + '\0');
    for (const auto& file : row.present)
      EXPECT_EQ(read_file(path("net/" + file.first)), file.second) << "left as it was";
  }
}

TEST_F(CliTest, EachEditionStopsAtItsHighestNumber) {
  struct Row {
    bool dos;
    std::vector<std::string> present;
    const char* out;
    const char* written;  // the new file, if any
    const char* why;
  };
  const Row rows[] = {
      // clang-format off
      {true, {"32767.msg"}, "ERROR: Can't create 32768.msg!\n", nullptr,
       "the DOS edition's highest number"},
      {false, {"32767.msg"}, "Done.\n", "32768.msg", "not the OS/2 edition's"},
      {true, {"12.msg", "40000.msg"}, "Done.\n", "13.msg",
       "a number beyond the DOS edition doesn't count for it"},
      {false, {"12.msg", "99999999999.msg"}, "Done.\n", "13.msg",
       "nor one beyond the OS/2 edition for that"},
      {false, {"12.msg", "40000.msg", "99999999999.msg"}, "Done.\n", "40001.msg",
       "one beyond the DOS edition counts for the OS/2 edition"},
      {false, {"2147483647.msg"}, "ERROR: Can't create 2147483648.msg!\n", nullptr,
       "the OS/2 edition's highest number"},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const std::string& name : row.present) write_file("net/" + name, "keep");
    RunResult result =
        run(row.dos ? nota_dos_ : nota_, {"", "a", "b", "1:2/3", "s"}, "text\n");
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.status, row.written != nullptr ? 0 : 4);
    std::vector<std::string> expected = row.present;
    if (row.written != nullptr) expected.push_back(row.written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages(), expected);
    for (const std::string& name : row.present)
      EXPECT_EQ(read_file(path("net/" + name)), "keep") << "no number is reused";
    for (const std::string& name : messages()) fs::remove(path("net/" + name));
  }
}

// A message that root writes into a tosser's netmail directory belongs to
// the directory's owner and group, or the tosser could neither read it nor
// mark it sent; another user gives it the directory's group where that is
// one of the user's groups. The serial's state goes the same way, and the
// modes stay as the umask made them.
TEST_F(CliTest, NewFilesTakeTheNetmailDirectorysOwner) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_gid = nobody->pw_gid;
  constexpr uid_t kTosser = 4243;
  constexpr gid_t kTossers = 4242;
  struct Row {
    bool as_nobody;
    std::vector<gid_t> groups;
    uid_t dir_uid;
    gid_t dir_gid;
    mode_t dir_mode;
    uid_t uid;
    gid_t gid;
    const char* why;
  };
  const Row rows[] = {
      // clang-format off
      {false, {}, kTosser, kTossers, 0750, kTosser, kTossers,
       "root writes into the tosser's directory"},
      {false, {}, kTosser, kTossers, 02770, kTosser, kTossers,
       "root, into a set-group-id directory"},
      {false, {}, 0, 0, 0755, 0, 0, "root, into root's directory"},
      {true, {kTossers}, kTosser, kTossers, 0770, nobody_uid, kTossers,
       "a member of the directory's group"},
      {true, {}, kTosser, kTossers, 0777, nobody_uid, nobody_gid,
       "a user outside the directory's group: as created"},
      {true, {}, kTosser, kTossers, 02777, nobody_uid, kTossers,
       "a set-group-id directory gives its group to anyone"},
      // clang-format on
  };
  const mode_t mask = ::umask(0);  // the runs have ours
  ::umask(mask);
  set_mode(path("work"), 0777);
  int run_number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    empty_netmail();
    ASSERT_EQ(::chown(path("net").c_str(), row.dir_uid, row.dir_gid), 0);
    set_mode(path("net"), row.dir_mode);
    RunOptions options;
    options.as_nobody = row.as_nobody;
    options.nobody_groups = row.groups;
    const std::string& program = ++run_number % 2 ? nota_ : nota_dos_;
    EXPECT_EQ(run(program, {"", "a", "b", "1:2/3", "s"}, "text\n", options).out,
              "Done.\n");
    EXPECT_EQ(messages(), std::vector<std::string>{"2.msg"});
    // The serial's state is its owner's and group's alone.
    const std::string state = "net/"s + kSerialFileName + "." + serial_state(path("net"));
    for (const auto& file : {std::make_pair("net/2.msg"s, 0666u),
                             std::make_pair("net/"s + kSerialFileName, 0660u),
                             std::make_pair(state, 0660u)}) {
      SCOPED_TRACE(file.first);
      struct stat st;
      ASSERT_EQ(::lstat(path(file.first).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, row.uid);
      EXPECT_EQ(st.st_gid, row.gid);
      EXPECT_EQ(st.st_mode & 07777, file.second & ~mask);
    }
  }
  ASSERT_EQ(::chown(path("net").c_str(), 0, 0), 0);
}

TEST_F(CliTest, AnUnreadableNetmailDirectory) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  // Anyone may enter it and create files there, but not list it.
  write_file("net/7.msg", "keep");
  // Write and search permission without read. Root wouldn't be stopped by it, which is why the
  // runs go through nobody.
  set_mode(path("net"), 0333);
  // Open to nobody as well, so that the empty work/ at the end means that no run wrote there, and
  // not that it couldn't.
  set_mode(path("work"), 0777);
  RunOptions nobody;
  nobody.as_nobody = true;
  for (const std::string& program : {nota_, nota_dos_}) {
    RunResult result = run(program, {"", "a", "b", "1:2/3", "s"}, "text\n", nobody);
    EXPECT_EQ(result.out, "ERROR: Can't read " + path("net") + "!\n");
    EXPECT_EQ(result.status, 4);
  }
  EXPECT_EQ(messages(), std::vector<std::string>{"7.msg"});
  EXPECT_TRUE(list(path("work")).empty());
}

TEST_F(CliTest, ANonBlockingInputIsWaitedFor) {
  RunOptions options;
  options.directory = path("work");
  options.nonblocking_input = true;
  Child child(nota_, {"", "a", "b", "1:2/3", "s"}, options);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(child.write_input("late text\n"));
  RunResult result = child.wait();
  EXPECT_EQ(result.out, "Done.\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(message_text(read_file(path("net/2.msg"))), "late text\r"s + '\0');
}

// Standard output left non-blocking by whoever started us, and full: each
// line is waited for until the reader makes room, and arrives whole.
TEST_F(CliTest, ANonBlockingFullOutputIsWaitedFor) {
  // More than the 65,536 bytes a Linux pipe holds by default, so such a line would not fit in one
  // write even after the reader has made room.
  const std::string long_address = "1:2/" + std::string(100000, 'x');
  struct Row {
    bool dos;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Row rows[] = {
      // clang-format off
      {false, {}, 0, kOs2Usage},
      {true, {"", "a", "b", "1:2/3", "s"}, 0, "Done.\n"},
      {false, {"", "a", "b", "x", "s"}, 3, "ERROR: incorrect fido address x!\n"},
      {true, {"", "a", "b", long_address, "s"}, 3,
       "ERROR: incorrect fido address " + long_address + "!\n"},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out.substr(0, 40));
    RunOptions options;
    options.full_nonblocking_output = true;
    RunResult result = run(row.dos ? nota_dos_ : nota_, row.args, "text\n", options);
    EXPECT_EQ(result.status, row.status);
    // A plain comparison in EXPECT_TRUE, so that a failure shows the number of bytes and not
    // 100,000 characters twice.
    EXPECT_TRUE(result.out == row.out) << result.out.size() << " bytes arrived";
  }
}

TEST_F(CliTest, TheOs2TextDependsOnTheBytesAlone) {
  struct Row {
    std::vector<std::string> pieces;  // written with a pause between
    std::string text;
  };
  const Row rows[] = {
      // clang-format off
      {{"ab\x1a" "cd\nef\n"}, "abcd\ref\r"},
      {{"a", "b\x1a" "c", "d\nef\n"}, "abcd\ref\r"},
      {{"ab\n\x1a" "cd\n"}, "ab\r"},
      {{"ab\n", "\x1a" "cd\n"}, "ab\r"},
      // clang-format on
  };
  for (const Row& row : rows) {
    RunOptions options;
    options.directory = path("work");
    Child child(nota_, {"", "a", "b", "1:2/3", "s"}, options);
    for (const std::string& piece : row.pieces) {
      ASSERT_TRUE(child.write_input(piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(child.wait().out, "Done.\n");
    EXPECT_EQ(message_text(read_file(path("net/2.msg"))), row.text + '\0');
    fs::remove(path("net/2.msg"));
  }
}

TEST_F(CliTest, ExtraArgumentsAndTheSerialsOfOneSecond) {
  // Runs in the same second, one after another and in either edition, get
  // serials one apart; arguments after the subject change nothing, and the
  // date stays the message time.
  SKIP_UNLESS_CLOCK_CAN_BE_FIXED();
  const int64_t moment = 1710000000;  // 65EC8780
  RunOptions options;
  options.program_environment = fixed_clock_environment(moment);
  const std::vector<std::string> args = {"", "a", "b", "1:2/3", "s"};
  const std::vector<std::string> more = {"",  "a",     "b",     "1:2/3",
                                         "s", "sixth", "7:8/9", "C"};
  EXPECT_EQ(run(nota_, args, "", options).out, "Done.\n");
  EXPECT_EQ(run(nota_, more, "", options).out, "Done.\n");
  EXPECT_EQ(run(nota_dos_, more, "", options).out, "Done.\n");
  ASSERT_EQ(messages(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  const std::string first = read_file(path("net/2.msg"));
  EXPECT_EQ(first.substr(kDateTimeOffset, kDateTimeSize), "09 Mar 24  16:00:00"s + '\0');
  EXPECT_EQ(message_serial(first), "65EC8780");
  const struct {
    const char* name;
    const char* serial;
  } later[] = {{"3.msg", "65EC8781"}, {"4.msg", "65EC8782"}};
  for (const auto& row : later) {
    SCOPED_TRACE(row.name);
    std::string expected = first;
    expected.replace(first.find("65EC8780"), 8, row.serial);
    EXPECT_EQ(read_file(path("net/"s + row.name)), expected)
        << "the same bytes but for the serial";
  }
}

// One setup run after another replaces the program file while message runs
// start: each run must still read the trailer of the file it runs from.
TEST_F(CliTest, RunsWhileSetupReplacesTheProgram) {
  std::atomic<bool> stop{false};
  std::atomic<int> setups{0};
  std::thread setup([&] {
    for (int i = 0; !stop; ++i) {
      RunOptions options;
      options.stdin_data =
          "\n" + std::string(i % 2 ? "2:5020/100" : "2:5020/200") + "\n\n";
      options.directory = path("work");
      RunResult result = run_program(nota_dos_, {"/setup"}, options);
      EXPECT_EQ(result.status, 0) << result.out;
      ++setups;
    }
  });
  int runs = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end || setups < 4) {
    RunOptions options;
    options.stdin_data = "text\n";
    std::vector<std::unique_ptr<Child>> children = start_runs(50, options);
    runs += expect_all_done(children);
  }
  stop = true;
  setup.join();
  std::vector<std::string> names = messages();
  EXPECT_EQ(names.size(), static_cast<size_t>(runs));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string file = read_file(path("net/" + name));
    ASSERT_GT(file.size(), 190u);
    const std::string rest = file.substr(190);
    const std::string serial = message_serial(file);
    auto written_from = [&](const std::string& origin) {
      return "\x01INTL 1:2/3 " + origin + "\r\x01MSGID: " + origin + " " + serial +
             "\rtext\r" + '\0';
    };
    EXPECT_TRUE(rest == written_from("2:5020/100") || rest == written_from("2:5020/200"))
        << "one trailer or the other, whole: " << rest;
  }
}

TEST_F(CliTest, RefusedAddressIsShownWhole) {
  const std::string long_address = "1:2/" + std::string(100000, 'x') + ".z";
  for (const std::string& address :
       {std::string("2:x"), std::string("2:345/67xy.z"), std::string(""), long_address}) {
    RunResult result = run(nota_dos_, {"P", "a", "b", address, "s"}, "text\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "ERROR: incorrect fido address " + address + "!\n");
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(CliTest, NetmailDirectoryThatCantBeEntered) {
  write_file("plain-file", "");
  // The last name is an ordinary relative name on a POSIX system, backslashes included, and
  // nothing here is called that.
  for (const std::string& netmail :
       {path("missing"), path("plain-file"), std::string("C:\\FIDO\\NETMAIL")}) {
    SCOPED_TRACE(netmail);
    configure(test_settings(netmail, path("sem")));
    RunResult result = run(nota_dos_, {"P", "a", "b", "1:2/3", "s"}, "text\n");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, "ERROR: Can't change to " + netmail + "!\n");
    EXPECT_TRUE(list(path("work")).empty()) << "nothing written where we started";
    EXPECT_FALSE(name_exists(path("sem"))) << "semaphore untouched";
  }
}

// The size of the file a run writes for `text` from 2:5020/100 to 1:2/3.
size_t message_size(const std::string& text) {
  // 190 for the header, 23 for INTL, 28 for MSGID, the text and one NUL: 242 bytes more than the
  // text, or 100242 for the 100000 of the next test. It counts on no points, no flags and no CR LF
  // in the text, which would shrink to one byte.
  return 190 + std::strlen("\x01INTL 1:2/3 2:5020/100\r") +
         std::strlen("\x01MSGID: 2:5020/100 00000000\r") + text.size() + 1;
}

TEST_F(CliTest, AFailedWriteLeavesNoFile) {
  configure(test_settings(path("net"), path("sem")));
  const std::string text(100000, 'w');
  // No byte at all, a limit in the header, right behind it, in the control
  // lines, in the text, and one byte short of the end: the final NUL and
  // the flush count too.
  for (long limit :
       {0L, 100L, 190L, 200L, 5000L, static_cast<long>(message_size(text)) - 1}) {
    SCOPED_TRACE(limit);
    RunOptions options;
    options.file_size_limit = limit;
    for (const std::string& program : {nota_, nota_dos_}) {
      RunResult result = run(program, {"P", "a", "b", "1:2/3", "s"}, text, options);
      EXPECT_EQ(result.status, 5);
      EXPECT_EQ(result.out, "ERROR writing to 2.msg!\nMaybe disk full.\n");
      EXPECT_TRUE(messages().empty()) << "neither the message nor a temporary file";
    }
  }
  EXPECT_FALSE(name_exists(path("sem"))) << "semaphore untouched";
  RunOptions enough;
  enough.file_size_limit = static_cast<long>(message_size(text));
  EXPECT_EQ(run(nota_, {"P", "a", "b", "1:2/3", "s"}, text, enough).out, "Done.\n");
  const std::string file = read_file(path("net/2.msg"));
  EXPECT_EQ(file.size(), message_size(text));
  EXPECT_TRUE(message_text(file) == text + '\0') << "the whole text, to the last byte";
}

TEST_F(CliTest, ConcurrentRunsEachWriteTheirOwnFile) {
  constexpr int kRuns = 20;
  std::vector<std::unique_ptr<Child>> children = start_runs(kRuns, RunOptions());
  // All of them are running before any has its text.
  for (int i = 0; i < kRuns; ++i)
    children[i]->write_input("text of run " + std::to_string(i) + "\n");
  expect_all_done(children);
  std::vector<std::string> names = messages();
  ASSERT_EQ(names.size(), static_cast<size_t>(kRuns));
  std::vector<std::string> texts, expected;
  for (int n = 2; n <= kRuns + 1; ++n) {
    texts.push_back(message_text(read_file(path("net/" + std::to_string(n) + ".msg"))));
    expected.push_back("text of run " + std::to_string(n - 2) + "\r" + '\0');
  }
  std::sort(texts.begin(), texts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected) << "every run's text is in exactly one file";
}

TEST_F(CliTest, NoMessageIsVisibleWhileTheTextIsRead) {
  RunOptions options;
  options.directory = path("work");
  Child child(nota_, {"", "a", "b", "1:2/3", "s"}, options);
  ASSERT_TRUE(child.write_input("first half\n"));
  ASSERT_TRUE(wait_for_file_in_netmail());
  for (const std::string& name : messages()) {
    EXPECT_EQ(name[0], '.') << name;
    EXPECT_FALSE(counts_as_message(name.c_str())) << name;
  }
  ASSERT_TRUE(child.write_input("second half\n"));
  RunResult result = child.wait();
  EXPECT_EQ(result.out, "Done.\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(messages(), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(message_text(read_file(path("net/2.msg"))),
            "first half\rsecond half\r"s + '\0');
}

TEST_F(CliTest, AStoppedRunLeavesNoFile) {
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                            SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(signal_number);
    RunOptions options;
    options.directory = path("work");
    // QUIT and XCPU dump core, into the current directory where the
    // system's pattern names no other: that must not be the netmail one.
    options.core_dumps = true;
    Child child(nota_, {"", "a", "b", "1:2/3", "s"}, options);
    ASSERT_TRUE(child.write_input("half a text\n"));
    ASSERT_TRUE(wait_for_file_in_netmail());
    child.send_signal(signal_number);
    RunResult result = child.wait();
    EXPECT_EQ(result.status, 128 + signal_number) << "ended by that signal";
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(CliTest, ASignalIgnoredAtTheStartStaysIgnored) {
  RunOptions options;
  options.directory = path("work");
  options.ignored_signal = SIGHUP;  // as nohup does
  Child child(nota_, {"", "a", "b", "1:2/3", "s"}, options);
  ASSERT_TRUE(child.write_input("first\n"));
  ASSERT_TRUE(wait_for_file_in_netmail());
  child.send_signal(SIGHUP);
  ASSERT_TRUE(child.write_input("second\n"));
  RunResult result = child.wait();
  EXPECT_EQ(result.out, "Done.\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(message_text(read_file(path("net/2.msg"))), "first\rsecond\r"s + '\0');
}

// A run waiting for its text writes nothing for as long as it waits, so
// its temporary file keeps the time of its creation. It holds that file:
// another run's cleanup leaves it alone however old it looks, and takes a
// killed run's leftover of the same age.
TEST_F(CliTest, ACleanupTakesLeftoversButNoLiveRunsFile) {
  RunOptions options;
  options.directory = path("work");
  {
    Child killed(nota_, {"", "a", "b", "1:2/3", "s"}, options);
    ASSERT_TRUE(killed.write_input("lost\n"));
    ASSERT_TRUE(wait_for_file_in_netmail());
    killed.send_signal(SIGKILL);
    EXPECT_EQ(killed.wait().status, 128 + SIGKILL);
  }
  const std::vector<std::string> leftover = temporary_files();
  ASSERT_EQ(leftover.size(), 1u);
  Child waiting(nota_dos_, {"", "a", "b", "1:2/3", "s"}, options);
  ASSERT_TRUE(waiting.write_input("first\n"));
  ASSERT_TRUE(wait_for_file_in_netmail(2));
  for (const std::string& name : temporary_files())
    set_modification_time(path("net/" + name), ::time(nullptr) - 3 * 24 * 3600);

  for (const std::string& program : {nota_, nota_dos_})
    EXPECT_EQ(run(program, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  const std::vector<std::string> left = temporary_files();
  ASSERT_EQ(left.size(), 1u) << "the leftover is gone, the live run's file stays";
  EXPECT_NE(left[0], leftover[0]);

  ASSERT_TRUE(waiting.write_input("second\n"));
  RunResult result = waiting.wait();
  EXPECT_EQ(result.out, "Done.\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(message_text(read_file(path("net/4.msg"))), "first\rsecond\r"s + '\0')
      << "the waiting run's text, under the next free number";
}

// Forty runs at once, of both editions, under a clock that jumped 40 hours
// ahead of the files' own times (a machine that set its clock after it
// booted with an old one): every file in the netmail directory looks
// stale to every run, yet none takes another's.
TEST_F(CliTest, RunsAtOnceUnderAClockThatJumpedAhead) {
  constexpr int kRuns = 40;
  const int64_t moment = ::time(nullptr) + 40 * 3600;
  RunOptions options;
  options.program_environment = fixed_clock_environment(moment);
  std::vector<std::unique_ptr<Child>> children = start_runs(kRuns, options);
  for (int i = 0; i < kRuns; ++i)
    children[i]->write_input("text of run " + std::to_string(i) + "\n");
  expect_all_done(children);
  std::vector<std::string> texts, expected;
  for (int n = 2; n <= kRuns + 1; ++n) {
    texts.push_back(message_text(read_file(path("net/" + std::to_string(n) + ".msg"))));
    expected.push_back("text of run " + std::to_string(n - 2) + "\r" + '\0');
  }
  std::sort(texts.begin(), texts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected) << "every run's text is in exactly one file";
  EXPECT_EQ(messages().size(), static_cast<size_t>(kRuns)) << "no file but those";
}

TEST_F(CliTest, AnyBytesAndLengths) {
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string long_arg(100000, 'n');

  // Megabytes of binary text without the bytes text mode treats specially
  // come through unchanged but for line feeds.
  std::mt19937 random(7);
  std::string binary(3 << 20, '\0');
  for (char& c : binary) {
    do c = static_cast<char>(random());
    while (c == '\r' || c == 0x1a || c == '\0');
  }
  std::string expected = binary;
  std::replace(expected.begin(), expected.end(), '\n', '\r');

  RunResult result =
      run(nota_dos_, {"PK", long_arg, every_byte, "1:2/3", long_arg}, binary);
  EXPECT_EQ(result.out, "Done.\n");
  EXPECT_EQ(result.status, 0);
  std::string file = read_file(path("net/2.msg"));
  EXPECT_EQ(file.substr(0, 36), long_arg.substr(0, 35) + '\0');
  EXPECT_EQ(file.substr(36, 36), every_byte.substr(0, 35) + '\0');
  EXPECT_EQ(file.substr(72, 72), long_arg.substr(0, 71) + '\0');
  EXPECT_TRUE(message_text(file) == expected + '\0') << "the text, byte for byte";

  // Any bytes at all, in both editions: a warning for each byte that is
  // no attribute, then a complete message.
  std::string noise(2 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string attributes = "PCAKLHFQRDTEUpcaklhfqrdteu";
  std::string warnings;
  for (char c : every_byte) {
    if (attributes.find(c) == std::string::npos)
      warnings += "WARNING: Unknown attribute '" + std::string(1, c) + "' ignored!\n";
  }
  for (const std::string& program : {nota_, nota_dos_}) {
    SCOPED_TRACE(program);
    RunResult any =
        run(program, {every_byte, every_byte, every_byte, "1:2/3", every_byte}, noise);
    EXPECT_EQ(any.status, 0);
    EXPECT_TRUE(any.out == warnings + "Done.\n") << "229 warnings, then Done.";
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  for (const std::string name : {"3.msg", "4.msg"}) {
    SCOPED_TRACE(name);
    const std::string message = read_file(path("net/" + name));
    EXPECT_EQ(message.substr(0, 36), every_byte.substr(0, 35) + '\0');
    EXPECT_EQ(message.substr(72, 72), every_byte.substr(0, 71) + '\0');
    EXPECT_EQ(le16(message, 186), 0x3b93) << "every attribute bit";
    EXPECT_EQ(message.back(), '\0');
  }
}

// Far enough back that a stamp can't be mistaken for it, and in whole seconds, so an unchanged
// time compares equal.
constexpr int64_t kLongAgo = 1000000000;  // 2001

class SemaphoreCliTest : public CliTest {
 protected:
  int64_t modified(const std::string& name) const {
    return modification_time(path(name));
  }
  void age(const std::string& name) const { set_modification_time(path(name), kLongAgo); }
};

TEST_F(SemaphoreCliTest, BothEditionsStampIt) {
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "keep me");
  set_mode(path("sem.now"), 0604);
  for (const std::string& program : {nota_, nota_dos_}) {
    SCOPED_TRACE(program);
    age("sem.now");
    const int64_t before = ::time(nullptr);
    EXPECT_EQ(run(program, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
    EXPECT_GE(modified("sem.now"), before);
    // A file's times may come from the fine clock, which runs up to a tick
    // ahead of the coarse one that time() reads: the bound is the fine one.
    struct timespec after;
    ::clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_LE(modified("sem.now"), static_cast<int64_t>(after.tv_sec));
    EXPECT_EQ(read_file("sem.now"), "keep me");
    EXPECT_EQ(mode_of(path("sem.now")), 0604u);
  }
}

TEST_F(SemaphoreCliTest, DosEditionUsesTheMessageTime) {
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "");
  age("sem.now");
  RunOptions options;
  options.directory = path("work");
  options.environment.push_back("TZ=UTC");
  Child child(nota_dos_, {"", "a", "b", "1:2/3", "s"}, options);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  RunResult result = child.wait();
  EXPECT_EQ(result.out, "Done.\n");
  const std::string serial = message_serial(read_file(path("net/2.msg")));
  ASSERT_EQ(serial.size(), 8u);
  EXPECT_EQ(modified("sem.now"), static_cast<int64_t>(std::stoul(serial, nullptr, 16)))
      << "the moment of the header, not of the end of the run";
}

TEST_F(SemaphoreCliTest, MissingReadOnlyAndRelative) {
  // Relative to where the run started, not to the netmail directory.
  configure(test_settings(path("net"), "rel.now"));
  EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_FALSE(name_exists(path("work/rel.now")))
      << "the OS/2 edition leaves a missing semaphore missing";
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_TRUE(fs::is_regular_file(path("work/rel.now")));
  EXPECT_EQ(read_file("work/rel.now"), "");
  // The mask can't be read without setting it, so it is set to 0 and put back at once. With 022
  // the expected mode is 0644.
  const mode_t mask = ::umask(0);  // the runs have ours
  ::umask(mask);
  EXPECT_EQ(mode_of(path("work/rel.now")), 0666u & ~mask) << "ordinary permissions";
  EXPECT_FALSE(name_exists(path("net/rel.now")));

  configure(test_settings(path("net"), path("ro.now")));
  write_file("ro.now", "");
  // 0444 would not stop root from writing, so when the tests run as root the unchanged time shows
  // that the mode itself is respected.
  set_mode(path("ro.now"), 0444);
  age("ro.now");
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_EQ(modified("ro.now"), kLongAgo) << "read-only is left alone";
}

// A run started as another user in a directory that user may not enter
// (sudo from root's home) can't make it current again after the netmail
// directory: a relative semaphore is then left alone, not taken in the
// netmail directory; an absolute one is stamped as ever.
TEST_F(SemaphoreCliTest, RelativeWhereTheStartCantBeEnteredAgain) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  make_dir("flags");
  set_mode(path("flags"), 0777);
  set_mode(path("net"), 0777);
  set_mode(path("work"), 0700);
  RunOptions nobody;
  nobody.as_nobody = true;  // started in work/, which only root may enter

  configure(test_settings(path("net"), "newnet.now"));
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}, "", nobody).out, "Done.\n");
  EXPECT_EQ(messages(), std::vector<std::string>{"2.msg"}) << "no newnet.now here";
  write_file("net/newnet.now", "");
  age("net/newnet.now");
  EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}, "", nobody).out, "Done.\n");
  EXPECT_EQ(modified("net/newnet.now"), kLongAgo) << "the OS/2 edition's stamp";
  EXPECT_TRUE(list(path("work")).empty());

  configure(test_settings(path("net"), path("flags/newnet.now")));
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}, "", nobody).out, "Done.\n");
  EXPECT_TRUE(fs::is_regular_file(path("flags/newnet.now")));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "newnet.now"}));
}

// The OS/2 edition sets both times to now; the DOS edition sets the
// modification time alone.
TEST_F(SemaphoreCliTest, WhichTimesEachEditionSets) {
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "");
  // The access time isn't covered by the shared helpers, so stat and utimensat are used here. The
  // test itself doesn't open the file between the runs, as a read could move that time.
  auto stat_of = [this](const std::string& name) {
    struct stat st = {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0);
    return st;
  };
  auto age_both = [this](const std::string& name) {
    struct timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  };
  age_both("sem.now");
  const time_t before = ::time(nullptr);
  EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_GE(stat_of("sem.now").st_mtime, before);
  EXPECT_GE(stat_of("sem.now").st_atime, before);

  age_both("sem.now");
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_GE(stat_of("sem.now").st_mtime, before);
  EXPECT_EQ(stat_of("sem.now").st_atime, kLongAgo) << "only the modification time";
}

// What is no file, or could only be made by making more than the file, is
// left as it is; an empty path names no semaphore.
TEST_F(SemaphoreCliTest, WhatIsNoFileIsLeftAlone) {
  make_dir("d");
  fs::create_symlink("target", path("link"));
  for (const std::string& semaphore :
       {path("d"), path("nowhere/new.now"), path("link"), std::string()}) {
    SCOPED_TRACE(semaphore);
    configure(test_settings(path("net"), semaphore));
    RunResult result = run(nota_dos_, {"", "a", "b", "1:2/3", "s"});
    EXPECT_EQ(result.out, "Done.\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(list(dir_), (std::vector<std::string>{"bin", "d", "link", "net", "work"}))
        << "no nowhere/, no target of the link";
    EXPECT_TRUE(list(path("d")).empty());
    EXPECT_TRUE(list(path("work")).empty());
    EXPECT_EQ(messages(), std::vector<std::string>{"2.msg"});
    fs::remove(path("net/2.msg"));
  }
}

TEST_F(SemaphoreCliTest, ASemaphoreOthersMayWrite) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  // Owned by root, writable by anyone: nobody can't set the message time,
  // but can stamp the current one.
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "keep");
  set_mode(path("sem.now"), 0666);
  set_mode(path("net"), 0777);
  age("sem.now");
  RunOptions nobody;
  nobody.as_nobody = true;
  const int64_t before = ::time(nullptr);
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}, "", nobody).out, "Done.\n");
  EXPECT_GE(modified("sem.now"), before);
  EXPECT_EQ(read_file("sem.now"), "keep");
  struct stat st;
  ASSERT_EQ(::stat(path("sem.now").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "still root's file, not a copy of nobody's";
}

TEST_F(SemaphoreCliTest, RunsThatEndEarlyLeaveItAlone) {
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "");
  write_file("net/32767.msg", "");
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  const Row rows[] = {{{"P", "a", "b", "1:2/3"}, 7},        // usage
                      {{"P", "a", "b", "bad", "s"}, 3},     // address
                      {{"P", "a", "b", "1:2/3", "s"}, 4}};  // no number left
  for (const Row& row : rows) {
    age("sem.now");
    EXPECT_EQ(run(nota_dos_, row.args).status, row.status);
    EXPECT_EQ(modified("sem.now"), kLongAgo);
  }
}

// The MSGID serial: the message time, unless that is not above the
// highest serial already written into the netmail directory; then that
// highest plus one. The highest lives in the name of an empty file,
// .nota-serial.XXXXXXXX, beside the lock file .nota-serial.
class SerialCliTest : public CliTest {
 protected:
  static constexpr int64_t kMoment = 1710000000;  // 65EC8780, 2024-03-09 16:00 UTC

  void SetUp() override {
    CliTest::SetUp();
    // Comes after the base class has built the directories; a skip in SetUp keeps the test's body
    // from running.
    SKIP_UNLESS_CLOCK_CAN_BE_FIXED();
  }

  RunResult run_at(int64_t moment, const std::string& program,
                   RunOptions options = RunOptions()) {
    if (options.program_environment.empty())
      options.program_environment = fixed_clock_environment(moment);
    return run(program, {"", "a", "b", "1:2/3", "s"}, "", options);
  }

  // The lock file, which an earlier version kept the highest serial in.
  std::string state_path() const { return path("net/"s + kSerialFileName); }
  // The highest serial as the state names hold it ("" for none).
  std::string state() const { return serial_state(path("net")); }

  // The serials of the messages in the netmail directory, by number.
  std::vector<std::string> serials_in_order() const {
    std::vector<std::pair<int64_t, std::string>> numbered;
    for (const std::string& name : messages())
      if (counts_as_message(name.c_str()))
        numbered.emplace_back(message_number_of(name.c_str()), name);
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> serials;
    for (const auto& message : numbered)
      serials.push_back(message_serial(read_file(path("net/" + message.second))));
    return serials;
  }

  // A copy of the preloaded clock that nobody may read (the build tree
  // may be closed to others), and run options for nobody at `moment`.
  RunOptions as_nobody_at(int64_t moment) {
    const std::string clock = path("work/fixed_clock.so");
    if (!name_exists(clock)) {
      write_file(clock, read_file(NOTA_FIXED_CLOCK_LIBRARY));
      set_mode(clock, 0755);
    }
    RunOptions nobody;
    nobody.as_nobody = true;
    nobody.program_environment = fixed_clock_environment(moment, clock);
    return nobody;
  }
};

TEST_F(SerialCliTest, FortyRunsAtOnceEachGetOneOfTheirOwn) {
  constexpr int kRuns = 40;
  RunOptions options;
  options.environment.push_back("TZ=UTC");
  options.program_environment = fixed_clock_environment(kMoment);
  std::vector<std::unique_ptr<Child>> children = start_runs(kRuns, options);
  expect_all_done(children);
  std::vector<std::string> serials, expected;
  for (int n = 2; n <= kRuns + 1; ++n) {
    const std::string file = read_file(path("net/" + std::to_string(n) + ".msg"));
    serials.push_back(message_serial(file));
    EXPECT_EQ(file.substr(kDateTimeOffset, kDateTimeSize), "09 Mar 24  16:00:00"s + '\0')
        << "the date is the message time";
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08llX",
                  static_cast<unsigned long long>(kMoment + n - 2));
    expected.push_back(serial);
  }
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, expected) << "the moment and the 39 seconds after it, once each";
  EXPECT_EQ(state(), expected.back());
  EXPECT_EQ(list(path("net")).size(), static_cast<size_t>(kRuns) + 2)
      << "no new file but the messages, the state's name and its lock";
}

TEST_F(SerialCliTest, AClockThatWentBackRepeatsNone) {
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "");
  const int64_t noon = 1709985600;  // 2024-03-09 12:00 UTC
  const struct {
    int64_t moment;
    bool dos;
    const char* serial;
    const char* date;
  } rows[] = {
      {noon, true, "65EC4F40", "09 Mar 24  12:00:00"},
      {noon - 3600, true, "65EC4F41", "09 Mar 24  11:00:00"},
      {noon, false, "65EC4F42", "09 Mar 24  12:00:00"},
      {noon + 1, true, "65EC4F43", "09 Mar 24  12:00:01"},
      {noon + 60, false, "65EC4F7C", "09 Mar 24  12:01:00"},
  };
  int number = 1;  // 1.msg is a tosser's
  for (const auto& row : rows) {
    SCOPED_TRACE(row.date);
    EXPECT_EQ(run_at(row.moment, row.dos ? nota_dos_ : nota_).out, "Done.\n");
    const std::string file = read_file(path("net/" + std::to_string(++number) + ".msg"));
    EXPECT_EQ(message_serial(file), row.serial);
    EXPECT_EQ(file.substr(kDateTimeOffset, kDateTimeSize), row.date + "\0"s)
        << "the date is the message time";
    if (row.dos) {
      EXPECT_EQ(modification_time(path("sem.now")), row.moment)
          << "the DOS edition stamps the semaphore with the message time";
    }
  }
}

TEST_F(SerialCliTest, AMissingOrDamagedStateLeavesTheClockToDecide) {
  // A highest serial above the moment, so that a state taken for sound
  // shows in the serial. (Which bytes and names are sound: SerialState in
  // serial_test.cc.)
  const std::string clock = "65EC8780", counted = "65EC9001";
  const std::string lock = kSerialFileName, name = lock + ".";
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    const std::string& serial;
    std::vector<std::string> left;  // state names besides the new one
    const char* why;
  } rows[] = {
      // clang-format off
      {{{name + "65EC9000", ""}}, counted, {}, "a state name"},
      {{{name + "65ec9000", ""}}, counted, {}, "in lower case"},
      {{{name + "65EC9000", ""}, {name + "65EC8000", ""}}, counted, {},
       "two names: the higher counts, the lower goes"},
      {{{lock, "65EC9000\n"}}, counted, {}, "an earlier version's state file"},
      {{{lock, "65EC9100\n"}, {name + "65EC9000", ""}}, counted, {},
       "a name wins over the file"},
      {{}, clock, {}, "missing"},
      {{{lock, ""}}, clock, {}, "empty"},
      {{{lock, "65EC900G\n"}}, clock, {}, "not a hexadecimal digit"},
      {{{lock, std::string(9, '\0')}}, clock, {}, "NULs, as a crash may leave"},
      {{{lock, std::string(5000, '6')}}, clock, {}, "far too long"},
      {{{name + "65EC900G", ""}, {name + "65EC90000", ""}}, clock,
       {name + "65EC900G", name + "65EC90000"}, "names that hold no serial stay"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    empty_netmail();
    for (const auto& file : row.files) write_file(path("net/" + file.first), file.second);
    EXPECT_EQ(run_at(kMoment, nota_).out, "Done.\n");
    EXPECT_EQ(message_serial(read_file(path("net/2.msg"))), row.serial);
    EXPECT_EQ(state(), row.serial) << "sound again";
    std::vector<std::string> expected = row.left;
    expected.push_back(lock);
    expected.push_back(name + row.serial);
    expected.push_back("2.msg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list(path("net")), expected);
  }
}

TEST_F(SerialCliTest, AStateThatIsNoFileOfItsOwnIsLeftAlone) {
  write_file("elsewhere", "65EC9000\n");
  const struct {
    std::function<void(const std::string&)> make;
    const char* why;
  } rows[] = {
      {[&](const std::string& at) { fs::create_symlink(path("elsewhere"), at); },
       "a link to a file"},
      {[&](const std::string& at) { fs::create_hard_link(path("elsewhere"), at); },
       "a second name of a file"},
      {[&](const std::string& at) { fs::create_directory(at); }, "a directory"},
      {[&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       "a FIFO, which no one writes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    empty_netmail();
    row.make(state_path());
    EXPECT_EQ(run_at(kMoment, nota_dos_).out, "Done.\n");
    EXPECT_EQ(message_serial(read_file(path("net/2.msg"))), "65EC8780")
        << "the clock decides";
    EXPECT_EQ(read_file("elsewhere"), "65EC9000\n") << "nothing written through it";
    EXPECT_EQ(run_at(kMoment, nota_).out, "Done.\n");
    EXPECT_EQ(message_serial(read_file(path("net/3.msg"))), "65EC8781")
        << "the name counts on";
  }
}

TEST_F(SerialCliTest, AnotherUsersFilesThatCantBeOpenedStay) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  // Root's, in a directory anyone may write: nobody may not open root's
  // lock file, nor root's stale temporary file to see whether a run holds
  // it.
  write_file(state_path(), "65EC9000\n");
  set_mode(state_path(), 0600);
  write_file("net/.nota-1-1-0.tmp", "root's");
  set_mode(path("net/.nota-1-1-0.tmp"), 0600);
  set_modification_time(path("net/.nota-1-1-0.tmp"), ::time(nullptr) - 3 * 24 * 3600);
  set_mode(path("net"), 0777);
  set_mode(path("work"), 0777);
  EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}, "", as_nobody_at(kMoment)).out,
            "Done.\n");
  EXPECT_EQ(message_serial(read_file(path("net/2.msg"))), "65EC8780")
      << "the clock decides";
  EXPECT_EQ(read_file(state_path()), "65EC9000\n");
  EXPECT_EQ(state(), "65EC8780") << "and the state's name counts on from it";
  EXPECT_TRUE(name_exists(path("net/.nota-1-1-0.tmp"))) << "what can't be locked stays";
}

// The state moves on by the name, which the directory's owner may change
// whoever owns the file: a state that root made, or an earlier version's
// file that only root may write, and a run that has no descriptor to
// spare for a second one, all count on.
TEST_F(SerialCliTest, AStateThatCantBeWrittenInPlaceCountsOn) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  ASSERT_EQ(::chown(path("net").c_str(), 65534, 65534), 0);
  set_mode(path("work"), 0777);
  const struct {
    std::function<void()> make;
    long open_files;
    const char* why;
  } rows[] = {
      {[&] {
         RunOptions root;
         root.umask = 022;
         EXPECT_EQ(run_at(kMoment, nota_, root).out, "Done.\n");
       },
       -1, "root's run made the state"},
      {[&] {
         EXPECT_EQ(run_at(kMoment, nota_).out, "Done.\n");
         fs::remove(path("net/.nota-serial.65EC8780"));
         write_file(state_path(), "65EC8780\n");
         set_mode(state_path(), 0644);
       },
       -1, "an earlier version's state file of root's"},
      {[&] { EXPECT_EQ(run_at(kMoment, nota_).out, "Done.\n"); }, 7,
       "seven descriptors at most"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs descriptors of its own to look at
    // memory, and reports objects it can't look at as damaged.
    if (row.open_files >= 0) continue;
#endif
    for (const std::string& name : list(path("net"))) fs::remove(path("net/" + name));
    row.make();
    for (int run = 0; run < 3; ++run) {
      RunOptions options = as_nobody_at(kMoment);
      options.open_files_limit = row.open_files;
      EXPECT_EQ(run_at(kMoment, run % 2 ? nota_dos_ : nota_, options).out, "Done.\n");
    }
    EXPECT_EQ(serials_in_order(),
              (std::vector<std::string>{"65EC8780", "65EC8781", "65EC8782", "65EC8783"}));
    EXPECT_EQ(state(), "65EC8783");
  }
}

// No other user may hold up a run: the lock on the serial's state is
// waited for a bounded time, and the message being written is its
// creator's alone, so no one else may open it to take its lock.
TEST_F(SerialCliTest, NoOtherUserHoldsUpARun) {
  SKIP_UNDER_AN_EMULATOR();
  SKIP_UNLESS_NOBODY_POSSIBLE();
  set_mode(path("work"), 0777);
  // As an earlier version left it: readable by all.
  write_file(state_path(), "");
  set_mode(state_path(), 0644);
  write_file("net/.nota-serial.65EC8780", "");
  RunOptions nobody = as_nobody_at(kMoment);
  nobody.stdin_data = "";
  // One process that holds the lock and is ended by one signal.
  Child holder("/bin/sh",
               {"-c", "exec 9<\"$0\" && flock -x 9 && exec sleep 3600", state_path()},
               nobody);
  // The holder has the lock once a try of our own fails.
  for (int i = 0; i < 5000; ++i) {
    int fd = ::open(state_path().c_str(), O_RDONLY);
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (held) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  RunOptions bounded;
  bounded.program_environment = fixed_clock_environment(kMoment);
  RunResult result =
      run("/usr/bin/timeout", {"60", nota_, "", "a", "b", "1:2/3", "s"}, "", bounded);
  holder.send_signal(SIGKILL);
  holder.wait();
  EXPECT_EQ(result.status, 0) << "ends after the bounded wait";
  EXPECT_EQ(result.out, "Done.\n");
  EXPECT_EQ(serials_in_order(), std::vector<std::string>{"65EC8781"})
      << "the serial from the state it could read";

  // While a run waits for its text, its file is no one else's to read.
  RunOptions waiting;
  waiting.directory = path("work");
  waiting.umask = 002;
  waiting.program_environment = fixed_clock_environment(kMoment);
  Child writer(nota_, {"", "a", "b", "1:2/3", "s"}, waiting);
  std::string temporary;
  for (int i = 0; i < 5000 && temporary.empty(); ++i) {
    for (const std::string& name : list(path("net")))
      if (is_temporary_name(name.c_str())) temporary = name;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(temporary.empty());
  struct stat st;
  ASSERT_EQ(::stat(path("net/" + temporary).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "its creator's alone";
  EXPECT_NE(
      run_program("/bin/cat", {path("net/" + temporary)}, as_nobody_at(kMoment)).status,
      0)
      << "nobody may not open it";
  writer.write_input("text\n");
  EXPECT_EQ(writer.wait().out, "Done.\n");
  std::string named;
  for (const std::string& name : messages())
    if (counts_as_message(name.c_str()) &&
        message_serial(read_file(path("net/" + name))) == "65EC8782")
      named = name;
  ASSERT_EQ(::stat(path("net/" + named).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u) << "named, it has the mode the umask gives";
}

TEST_F(SerialCliTest, TheStateIsNoMessageAndOutlivesTheCleanup) {
  write_file(path("net/.nota-serial.65EC9000"), "");
  write_file(state_path(), "");
  write_file("net/.nota-1-1-0.tmp", "a killed run's");
  for (const char* name : {kSerialFileName, ".nota-serial.65EC9000", ".nota-1-1-0.tmp"})
    set_modification_time(path("net/"s + name), kMoment - 3 * 24 * 3600);
  EXPECT_EQ(run_at(kMoment, nota_dos_).out, "Done.\n");
  EXPECT_EQ(list(path("net")),
            (std::vector<std::string>{kSerialFileName, ".nota-serial.65EC9001", "2.msg"}))
      << "the stale temporary file went; the state is no message and stays";
  EXPECT_EQ(message_serial(read_file(path("net/2.msg"))), "65EC9001");
}

}  // namespace
}  // namespace nota
