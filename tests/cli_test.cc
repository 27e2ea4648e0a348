// End to end: the finished program, under both of its names, writing into
// a temporary netmail directory.

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "message/msg_file.h"
#include "run_program.h"
#include "test_support.h"

namespace nota {
namespace {

const char kUsageHead[] =
    "Usage:\n"
    "NOTA <Attrib> <FromName> <ToName> <ToAddr> <Subj> < <text>\n"
    "Example:\n"
    "Nota PLK KESTRO \"Mira Holst\" 123/45 \"Poll message\" < nul\n";
const char kUsageTail[] =
    "Attributes:\n"
    "  P  - Private\n"
    "  C  - Crash\n"
    "  A  - FileAttach\n"
    "  K  - Kill/Sent\n"
    "  H  - Hold\n"
    "  F  - FileRequest\n"
    "  Q  - ReturnReceiptRequest\n"
    "  R  - ReturnReceiptResponse\n"
    "  D  - Direct\n"
    "  T  - TruncateFileSent\n"
    "  E  - EraseFileSent\n"
    "  U  - FPU\n";
const std::string kOs2Usage =
    std::string(kUsageHead) + "Use DOS stub for change setup\n" + kUsageTail;
const std::string kDosUsage =
    std::string(kUsageHead) + "NOTA /SETUP  to setup\n" + kUsageTail;

std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string result = resolved != nullptr ? resolved : path;
  ::free(resolved);
  return result;
}

class CliTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dir_ = real_path(dir_);
    for (const char* sub : {"net", "bin", "work"})
      ASSERT_EQ(::mkdir(path(sub).c_str(), 0755), 0);
    configure(test_settings(path("net"), ""));
  }

  void configure(const Settings& settings) {
    nota_ = copy_program(path("bin"), settings);
    ASSERT_FALSE(nota_.empty());
    nota_dos_ = path("bin/nota-dos");
  }

  // Runs an edition from the work directory; nothing may reach stderr.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "", RunOptions options = RunOptions()) {
    options.stdin_data = input;
    if (options.directory.empty()) options.directory = path("work");
    options.environment.push_back("TZ=UTC");
    RunResult result = run_program(program, args, options);
    EXPECT_EQ(result.err, "") << "nothing goes to standard error";
    return result;
  }

  std::vector<std::string> messages() const { return list(path("net")); }

  // Waits (up to ten seconds) until a running child has its file open in
  // the netmail directory.
  bool wait_for_file_in_netmail() const {
    for (int i = 0; i < 1000; ++i) {
      if (!messages().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string nota_;
  std::string nota_dos_;
};

TEST_F(CliTest, UsageText) {
  struct Row {
    bool dos;
    std::vector<std::string> args;
    const char* why;
  };
  const Row rows[] = {
      {false, {}, "no arguments"},
      {true, {}, "no arguments, DOS edition"},
      {false, {"P", "a", "b", "x:bad"}, "four arguments: nothing is parsed"},
      {true, {"P", "a", "b", "x:bad"}, "four arguments, DOS edition"},
      {false, {"/setup"}, "the OS/2 edition has no setup"},
      {true, {"/setup", "x"}, "the switch with more arguments"},
      {true, {"/setupx"}, "not quite the switch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunResult result = run(row.dos ? nota_dos_ : nota_, row.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, row.dos ? kDosUsage : kOs2Usage);
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(CliTest, DamagedTrailerEndsEveryRun) {
  std::string bytes = read_file(nota_);
  bytes[bytes.size() - 170] = 'X';
  write_file(nota_, bytes);
  const std::string expected = "Bad " + nota_ + "!\n";
  struct Row {
    bool dos;
    std::vector<std::string> args;
  };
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

// A message file split into its parts, for checks of its bytes.
struct Parsed {
  std::string header;
  std::string rest;  // control lines, text, NUL
};

Parsed parse(const std::string& file) {
  Parsed parsed;
  parsed.header = file.substr(0, 190);
  parsed.rest = file.size() > 190 ? file.substr(190) : "";
  return parsed;
}

uint16_t le16(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

TEST_F(CliTest, WholeMessageFile) {
  configure(test_settings(path("net"), "", NodeAddress{1, 2, 3, 4}));
  const std::string text = "line one\r\nline two\n\xe4\xf6\xfc last";
  for (const std::string& program : {nota_, nota_dos_}) {
    SCOPED_TRACE(program);
    RunResult result = run(program, {"PLKdu", "Kestro", "Mira Holst",
                                     "7:8/9.10", "Poll message"},
                           text);
    EXPECT_EQ(result.out, "Done.\n");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(messages(), std::vector<std::string>{"1.msg"});
    Parsed file = parse(read_file(path("net/1.msg")));

    // The serial is the message time; the header's date must show it.
    size_t msgid = file.rest.find("\x01MSGID: 1:2/3.4 ");
    ASSERT_NE(msgid, std::string::npos);
    std::string serial = file.rest.substr(msgid + 16, 8);
    time_t moment = static_cast<time_t>(std::stoul(serial, nullptr, 16));
    struct tm tm;
    ASSERT_NE(::gmtime_r(&moment, &tm), nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%d %b %y  %H:%M:%S", &tm);

    std::string header;
    header += std::string("Kestro") + std::string(30, '\0');
    header += std::string("Mira Holst") + std::string(26, '\0');
    header += std::string("Poll message") + std::string(60, '\0');
    header += std::string(date) + '\0';
    header += std::string("\0\0" "\x09\0" "\x03\0" "\0\0" "\x02\0" "\x08\0", 12);
    header += std::string(8, '\0');
    header += std::string("\0\0" "\x81\x01" "\0\0", 6);
    EXPECT_EQ(file.header, header);
    EXPECT_EQ(file.rest,
              "\x01INTL 7:8/9 1:2/3\r"
              "\x01MSGID: 1:2/3.4 " + serial + "\r"
              "\x01" "FMPT 4\r"
              "\x01TOPT 10\r"
              "\x01" "FLAGS DIR FPU\r"
              "line one\rline two\r\xe4\xf6\xfc last" + std::string(1, '\0'));
    ::unlink(path("net/1.msg").c_str());
  }
}

TEST_F(CliTest, EmptyInputGivesHeaderLinesAndNul) {
  RunResult result = run(nota_, {"", "", "", "5:6/7", ""});
  EXPECT_EQ(result.out, "Done.\n");
  std::string file = read_file(path("net/1.msg"));
  ASSERT_GE(file.size(), 191u);
  EXPECT_EQ(file.substr(0, 144), std::string(144, '\0'));
  EXPECT_EQ(le16(file, 186), 0x0100) << "the local bit alone";
  std::string rest = file.substr(190);
  EXPECT_EQ(rest.substr(0, 29), "\x01INTL 5:6/7 2:5020/100\r\x01MSGID");
  EXPECT_EQ(rest.back(), '\0');
  EXPECT_EQ(rest.find('\0'), rest.size() - 1);
}

TEST_F(CliTest, AttributeWarningsComeFirst) {
  RunResult result = run(nota_, {"pZx", "a", "b", "1:2/3", "s"});
  EXPECT_EQ(result.out,
            "WARNING: Unknown attribute 'Z' ignored!\n"
            "WARNING: Unknown attribute 'x' ignored!\n"
            "Done.\n");
  EXPECT_EQ(le16(read_file(path("net/1.msg")), 186), 0x0101);
}

TEST_F(CliTest, Numbering) {
  write_file("net/3.msg", "x");
  write_file("net/12.MSG", "x");
  ASSERT_EQ(::mkdir(path("net/40.msg").c_str(), 0755), 0);
  EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_EQ(read_file(path("net/3.msg")), "x");
  EXPECT_EQ(messages(), (std::vector<std::string>{"12.MSG", "13.msg", "14.msg",
                                                  "3.msg", "40.msg"}));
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
      {true, {"32767.msg"}, "ERROR: Can't create 32768.msg!\n", nullptr,
       "the DOS edition's highest number"},
      {false, {"32767.msg"}, "Done.\n", "32768.msg", "not the OS/2 edition's"},
      {true, {"12.msg", "40000.msg"}, "Done.\n", "13.msg",
       "a number beyond the DOS edition doesn't count for it"},
      {false, {"12.msg", "99999999999.msg"}, "Done.\n", "13.msg",
       "nor one beyond the OS/2 edition for that"},
      {false, {"2147483647.msg"}, "ERROR: Can't create 2147483648.msg!\n", nullptr,
       "the OS/2 edition's highest number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const std::string& name : row.present) write_file("net/" + name, "keep");
    RunResult result = run(row.dos ? nota_dos_ : nota_, {"", "a", "b", "1:2/3", "s"},
                           "text\n");
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.status, row.written != nullptr ? 0 : 4);
    std::vector<std::string> expected = row.present;
    if (row.written != nullptr) expected.push_back(row.written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages(), expected);
    for (const std::string& name : row.present)
      EXPECT_EQ(read_file(path("net/" + name)), "keep") << "no number is reused";
    for (const std::string& name : messages()) ::unlink(path("net/" + name).c_str());
  }
}

TEST_F(CliTest, AnUnreadableNetmailDirectory) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  // Anyone may enter it and create files there, but not list it.
  write_file("net/7.msg", "keep");
  ASSERT_EQ(::chmod(path("net").c_str(), 0333), 0);
  ASSERT_EQ(::chmod(path("work").c_str(), 0777), 0);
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
  EXPECT_EQ(child.wait().out, "Done.\n");
  EXPECT_NE(read_file(path("net/1.msg")).find("late text\r"), std::string::npos);
}

TEST_F(CliTest, TheOs2TextDependsOnTheBytesAlone) {
  struct Row {
    std::vector<std::string> pieces;  // written with a pause between
    std::string text;
  };
  const Row rows[] = {
      {{"ab\x1a" "cd\nef\n"}, "abcd\ref\r"},
      {{"a", "b\x1a" "c", "d\nef\n"}, "abcd\ref\r"},
      {{"ab\n\x1a" "cd\n"}, "ab\r"},
      {{"ab\n", "\x1a" "cd\n"}, "ab\r"},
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
    std::string file = read_file(path("net/1.msg"));
    ASSERT_GT(file.size(), row.text.size());
    EXPECT_EQ(file.substr(file.size() - row.text.size() - 1), row.text + '\0');
    ::unlink(path("net/1.msg").c_str());
  }
}

TEST_F(CliTest, ExtraArgumentsAndTheSerialOfOneSecond) {
  // Two runs in the same second carry the same serial; arguments after the
  // subject change nothing.
  for (int attempt = 0; attempt < 5; ++attempt) {
    time_t before = ::time(nullptr);
    EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
    EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s", "sixth", "7:8/9", "C"}).out,
              "Done.\n");
    bool same_second = ::time(nullptr) == before;
    std::vector<std::string> names = messages();
    ASSERT_EQ(names.size(), 2u);
    std::string first = read_file(path("net/" + names[0]));
    std::string second = read_file(path("net/" + names[1]));
    for (const std::string& name : names) ::unlink(path("net/" + name).c_str());
    if (!same_second) continue;
    EXPECT_EQ(first, second) << "the same bytes, serial and date included";
    return;
  }
  FAIL() << "no two runs fell into one second";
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
    std::vector<std::unique_ptr<Child>> children;
    RunOptions options;
    options.directory = path("work");
    options.stdin_data = "text\n";
    for (int i = 0; i < 50; ++i)
      children.push_back(std::make_unique<Child>(
          i % 2 ? nota_ : nota_dos_,
          std::vector<std::string>{"", "a", "b", "1:2/3", "s"}, options));
    for (auto& child : children) {
      RunResult result = child->wait();
      EXPECT_EQ(result.out, "Done.\n");
      EXPECT_EQ(result.status, 0);
      ++runs;
    }
  }
  stop = true;
  setup.join();
  std::vector<std::string> names = messages();
  EXPECT_EQ(names.size(), static_cast<size_t>(runs));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string rest = read_file(path("net/" + name)).substr(190);
    bool old_settings =
        rest.rfind("\x01INTL 1:2/3 2:5020/100\r\x01MSGID: 2:5020/100 ", 0) == 0;
    bool new_settings =
        rest.rfind("\x01INTL 1:2/3 2:5020/200\r\x01MSGID: 2:5020/200 ", 0) == 0;
    EXPECT_TRUE(old_settings || new_settings);
    EXPECT_EQ(rest.substr(rest.size() - 6), std::string("text\r\0", 6));
  }
}

TEST_F(CliTest, RefusedAddressIsShownWhole) {
  const std::string long_address = "1:2/" + std::string(100000, 'x') + ".z";
  for (const std::string& address : {std::string("2:x"), std::string("2:345/67xy.z"),
                                     std::string(""), long_address}) {
    RunResult result = run(nota_dos_, {"P", "a", "b", address, "s"}, "text\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "ERROR: incorrect fido address " + address + "!\n");
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(CliTest, NetmailDirectoryThatCantBeEntered) {
  write_file("plain-file", "");
  for (const std::string& netmail :
       {path("missing"), path("plain-file"), std::string("C:\\FIDO\\NETMAIL")}) {
    SCOPED_TRACE(netmail);
    configure(test_settings(netmail, path("sem")));
    RunResult result = run(nota_dos_, {"P", "a", "b", "1:2/3", "s"}, "text\n");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, "ERROR: Can't change to " + netmail + "!\n");
    EXPECT_TRUE(list(path("work")).empty()) << "nothing written where we started";
    EXPECT_EQ(::access(path("sem").c_str(), F_OK), -1) << "semaphore untouched";
  }
}

// The size of the file a run writes for `text` from 2:5020/100 to 1:2/3.
size_t message_size(const std::string& text) {
  return 190 + std::strlen("\x01INTL 1:2/3 2:5020/100\r") +
         std::strlen("\x01MSGID: 2:5020/100 00000000\r") + text.size() + 1;
}

TEST_F(CliTest, AFailedWriteLeavesNoFile) {
  configure(test_settings(path("net"), path("sem")));
  const std::string text(100000, 'w');
  // A limit in the header, in the text, and one byte short of the end:
  // the final NUL and the flush count too.
  for (long limit : {100L, 5000L, static_cast<long>(message_size(text)) - 1}) {
    SCOPED_TRACE(limit);
    RunOptions options;
    options.file_size_limit = limit;
    for (const std::string& program : {nota_, nota_dos_}) {
      RunResult result = run(program, {"P", "a", "b", "1:2/3", "s"}, text, options);
      EXPECT_EQ(result.status, 5);
      EXPECT_EQ(result.out, "ERROR writing to 1.msg!\nMaybe disk full.\n");
      EXPECT_TRUE(messages().empty()) << "neither the message nor a temporary file";
    }
  }
  EXPECT_EQ(::access(path("sem").c_str(), F_OK), -1) << "semaphore untouched";
  RunOptions enough;
  enough.file_size_limit = static_cast<long>(message_size(text));
  EXPECT_EQ(run(nota_, {"P", "a", "b", "1:2/3", "s"}, text, enough).out, "Done.\n");
  EXPECT_EQ(read_file(path("net/1.msg")).size(), message_size(text));
}

TEST_F(CliTest, ConcurrentRunsEachWriteTheirOwnFile) {
  constexpr int kRuns = 20;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kRuns; ++i) {
    RunOptions options;
    options.directory = path("work");
    children.push_back(std::make_unique<Child>(
        i % 2 ? nota_ : nota_dos_,
        std::vector<std::string>{"", "a", "b", "1:2/3", "s"}, options));
  }
  // All of them are running before any has its text.
  for (int i = 0; i < kRuns; ++i)
    children[i]->write_input("text of run " + std::to_string(i) + "\n");
  std::vector<std::string> texts;
  for (auto& child : children) {
    RunResult result = child->wait();
    EXPECT_EQ(result.out, "Done.\n");
    EXPECT_EQ(result.status, 0);
  }
  std::vector<std::string> names = messages();
  ASSERT_EQ(names.size(), static_cast<size_t>(kRuns));
  for (int n = 1; n <= kRuns; ++n) {
    std::string file = read_file(path("net/" + std::to_string(n) + ".msg"));
    size_t at = file.find("text of run ");
    ASSERT_NE(at, std::string::npos) << n << ".msg";
    texts.push_back(file.substr(at));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end())
      << "every run's text is in exactly one file";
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
  EXPECT_EQ(messages(), std::vector<std::string>{"1.msg"});
  std::string file = read_file(path("net/1.msg"));
  EXPECT_NE(file.find("first half\rsecond half\r"), std::string::npos);
}

TEST_F(CliTest, AStoppedRunLeavesNoFile) {
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(signal_number);
    RunOptions options;
    options.directory = path("work");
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
  EXPECT_NE(read_file(path("net/1.msg")).find("first\rsecond\r"), std::string::npos);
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
    do c = static_cast<char>(random()); while (c == '\r' || c == 0x1a || c == '\0');
  }
  std::string expected = binary;
  std::replace(expected.begin(), expected.end(), '\n', '\r');

  RunResult result =
      run(nota_dos_, {"PK", long_arg, every_byte, "1:2/3", long_arg}, binary);
  EXPECT_EQ(result.out, "Done.\n");
  std::string file = read_file(path("net/1.msg"));
  EXPECT_EQ(file.substr(0, 35), long_arg.substr(0, 35));
  EXPECT_EQ(file.substr(36, 36), every_byte.substr(0, 35) + '\0');
  EXPECT_EQ(file.substr(72, 72), long_arg.substr(0, 71) + '\0');
  ASSERT_GT(file.size(), expected.size());
  EXPECT_TRUE(file.compare(file.size() - expected.size() - 1, expected.size(),
                           expected) == 0);

  // Any bytes at all, in both editions: a complete message, no trouble.
  std::string noise(2 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (const std::string& program : {nota_, nota_dos_}) {
    RunResult any = run(program, {every_byte, every_byte, every_byte, "1:2/3",
                                  every_byte}, noise);
    EXPECT_EQ(any.status, 0);
    EXPECT_NE(any.out.find("Done.\n"), std::string::npos);
  }
  EXPECT_EQ(messages().size(), 3u);
}

class SemaphoreCliTest : public CliTest {
 protected:
  struct stat stat_of(const std::string& name) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    ::stat(path(name).c_str(), &st);
    return st;
  }
  void age(const std::string& name) {
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }
};

TEST_F(SemaphoreCliTest, BothEditionsStampIt) {
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "keep me");
  ::chmod(path("sem.now").c_str(), 0604);
  for (const std::string& program : {nota_, nota_dos_}) {
    SCOPED_TRACE(program);
    age("sem.now");
    time_t before = ::time(nullptr);
    EXPECT_EQ(run(program, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
    struct stat st = stat_of("sem.now");
    EXPECT_GE(st.st_mtime, before);
    EXPECT_LE(st.st_mtime, ::time(nullptr));
    EXPECT_EQ(read_file("sem.now"), "keep me");
    EXPECT_EQ(st.st_mode & 07777, 0604u);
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
  std::string file = read_file(path("net/1.msg"));
  size_t at = file.find("\x01MSGID: 2:5020/100 ");
  ASSERT_NE(at, std::string::npos);
  time_t moment = static_cast<time_t>(std::stoul(file.substr(at + 19, 8), nullptr, 16));
  EXPECT_EQ(stat_of("sem.now").st_mtime, moment)
      << "the moment of the header, not of the end of the run";
}

TEST_F(SemaphoreCliTest, MissingReadOnlyAndRelative) {
  // Relative to where the run started, not to the netmail directory.
  configure(test_settings(path("net"), "rel.now"));
  EXPECT_EQ(run(nota_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_EQ(::access(path("work/rel.now").c_str(), F_OK), -1)
      << "the OS/2 edition leaves a missing semaphore missing";
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_EQ(stat_of("work/rel.now").st_size, 0);
  EXPECT_EQ(::access(path("net/rel.now").c_str(), F_OK), -1);

  configure(test_settings(path("net"), path("ro.now")));
  write_file("ro.now", "");
  ::chmod(path("ro.now").c_str(), 0444);
  age("ro.now");
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}).out, "Done.\n");
  EXPECT_EQ(stat_of("ro.now").st_mtime, 1000000000) << "read-only is left alone";
}

TEST_F(SemaphoreCliTest, ASemaphoreOthersMayWrite) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  // Owned by root, writable by anyone: nobody can't set the message time,
  // but can stamp the current one.
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "keep");
  ASSERT_EQ(::chmod(path("sem.now").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(path("net").c_str(), 0777), 0);
  age("sem.now");
  RunOptions nobody;
  nobody.as_nobody = true;
  time_t before = ::time(nullptr);
  EXPECT_EQ(run(nota_dos_, {"", "a", "b", "1:2/3", "s"}, "", nobody).out, "Done.\n");
  EXPECT_GE(stat_of("sem.now").st_mtime, before);
  EXPECT_EQ(read_file("sem.now"), "keep");
  EXPECT_EQ(stat_of("sem.now").st_uid, 0u);
}

TEST_F(SemaphoreCliTest, RunsThatEndEarlyLeaveItAlone) {
  configure(test_settings(path("net"), path("sem.now")));
  write_file("sem.now", "");
  write_file("net/32767.msg", "");
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  const Row rows[] = {{{"P", "a", "b", "1:2/3"}, 0},       // usage
                      {{"P", "a", "b", "bad", "s"}, 3},    // address
                      {{"P", "a", "b", "1:2/3", "s"}, 4}};  // no number left
  for (const Row& row : rows) {
    age("sem.now");
    EXPECT_EQ(run(nota_dos_, row.args).status, row.status);
    EXPECT_EQ(stat_of("sem.now").st_mtime, 1000000000);
  }
}

}  // namespace
}  // namespace nota
