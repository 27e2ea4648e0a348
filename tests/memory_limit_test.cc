// End to end: runs that can't get memory. Under a tight limit of their
// address space (RLIMIT_AS), from a limit at which the program can only
// just be started up to one at which it runs to its end; and under strace,
// with every mapping of memory failing from one point of the run on. Where
// an allocation fails, the run ends with an exit status of its own, prints
// only its own lines, nothing on standard error, and leaves no file behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_support.h"
#include "usage_text.h"

using namespace std::string_literals;

namespace nota {
namespace {

constexpr long kPage = 4096;
// The exit status of a child that could not be started at all: the system
// or the dynamic loader found no room for the program before it ran.
constexpr int kNotStarted = 127;
const std::string kNoMemory = "ERROR: Not enough memory!\n";

// Otherwise small allocations share room that one mapping took for many,
// and only the first of them can ever fail.
const std::string kOwnMappings = "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0";

// In a row's arguments: the path of the program file under test.
const std::string kProgramFile = "@program";

struct Row {
  const char* why;
  const char* name;  // nota or nota-dos in bin/; nullptr: nota-settings
  std::vector<std::string> args;
  std::string input;
  bool creates_semaphore;  // a DOS edition's message run: the missing one
};

const std::string kLongName(100000, 'n');
const Row kRows[] = {
    // clang-format off
    {"OS/2 message", "nota", {"PK", "a", "b", "1:2/3", "s"}, "text\n", false},
    {"DOS message", "nota-dos", {"PK", "a", "b", "1:2/3", "s"}, "text\n", true},
    {"long names", "nota", {"P", kLongName, kLongName, "1:2/3.4", kLongName},
     "text\n", false},
    {"setup", "nota-dos", {"/setup"}, "\n2:5020/200\n\n", false},
    {"usage", "nota", {}, "", false},
    {"nota-settings --set", nullptr,
     {"--set", "origin=2:5020/300", "semaphore=nul", kProgramFile}, "", false},
    {"nota-settings", nullptr, {kProgramFile}, "", false},
    // clang-format on
};

// How a run is kept short of memory.
struct Shortage {
  bool own_mappings = false;  // every allocation a mapping of its own
  long address_space_limit = -1;
  // Under strace: each mmap from this one (counted from 1) on fails with
  // ENOMEM, and so does every brk; 0 for none. `trace` then names the
  // file that strace writes its trace to.
  int failing_mmaps_from = 0;
  std::string trace;
};

class MemoryLimitTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit";
#endif
    if (program_command(built_program(), built_program(), {}).file != built_program())
      GTEST_SKIP() << "the limit would be the emulator's";
    dir_ = real_path(dir_);
    for (const char* sub : {"net", "bin", "work", "flags"}) make_dir(sub);
    program_ =
        copy_program(path("bin"), test_settings(path("net"), path("flags/new.now")));
    ASSERT_FALSE(program_.empty());
    original_ = read_file(program_);
  }

  RunResult run(const Row& row, const Shortage& shortage) {
    RunOptions options;
    options.stdin_data = row.input;
    options.directory = path("work");
    options.address_space_limit = shortage.address_space_limit;
    if (shortage.own_mappings) options.environment.push_back(kOwnMappings);
    const std::string program = row.name != nullptr ? path(std::string("bin/") + row.name)
                                                    : NOTA_SETTINGS_PROGRAM;
    std::vector<std::string> row_args = row.args;
    for (std::string& arg : row_args) {
      if (arg == kProgramFile) arg = program_;
    }
    if (shortage.trace.empty()) return run_program(program, row_args, options);
    std::vector<std::string> args = {"-qq", "-o", shortage.trace, "-e",
                                     "inject=brk:error=ENOMEM"};
    if (shortage.failing_mmaps_from > 0) {
      args.push_back("-e");
      args.push_back("inject=mmap:error=ENOMEM:when=" +
                     std::to_string(shortage.failing_mmaps_from) + "+");
    } else {
      args.push_back("-e");
      args.push_back("trace=mmap,poll");
    }
    args.push_back(program);
    args.insert(args.end(), row_args.begin(), row_args.end());
    return run_program("strace", args, options);
  }

  // The run without a shortage, whose output and files the others are
  // checked against.
  RunResult run_whole(const Row& row) {
    const RunResult whole = run(row, Shortage());
    EXPECT_EQ(whole.status, 0) << whole.out;
    whole_messages_ = list_netmail(path("net"));
    whole_size_ =
        whole_messages_.empty() ? 0 : read_file(path("net/" + whole_messages_[0])).size();
    stored_ = read_file(program_);
    check(row, whole, whole);
    return whole;
  }

  // What a run left behind, checked against the run without a limit
  // (`whole`); afterwards the directories are as before the run.
  void check(const Row& row, const RunResult& result, const RunResult& whole) {
    EXPECT_EQ(result.err, "") << "nothing goes to standard error";
    EXPECT_TRUE(result.status >= 0 && result.status <= 6)
        << "status " << result.status << ", " << result.out;
    const std::vector<std::string> written = list_netmail(path("net"));
    if (result.status == 0) {
      EXPECT_TRUE(result.out == whole.out) << result.out;
      EXPECT_EQ(written, whole_messages_);
      for (const std::string& name : written) {
        EXPECT_EQ(message_text(read_file(path("net/" + name))), "text\r"s + '\0');
        EXPECT_EQ(read_file(path("net/" + name)).size(), whole_size_);
      }
    } else {
      // Whatever was printed before the end, then the ending's own line;
      // only a run without memory may end without it.
      std::string out = result.out;
      const std::vector<std::string> endings = {
          kNoMemory, "ERROR: Can't read " + path("net") + "!\n",
          "Can't open " + program_ + "!\n"};
      const std::vector<int> statuses = {5, 4, 1};
      bool ended = result.status == 5;
      for (size_t i = 0; i < endings.size(); ++i) {
        if (statuses[i] == result.status && out.size() >= endings[i].size() &&
            out.compare(out.size() - endings[i].size(), endings[i].size(), endings[i]) ==
                0) {
          out.erase(out.size() - endings[i].size());
          ended = true;
          break;
        }
      }
      EXPECT_TRUE(ended) << "status " << result.status << ": " << result.out;
      EXPECT_TRUE(whole.out.compare(0, out.size(), out) == 0) << result.out;
      EXPECT_EQ(written, std::vector<std::string>{}) << "nothing left behind";
    }
    EXPECT_TRUE(list(path("work")).empty());
    EXPECT_EQ(name_exists(path("flags/new.now")),
              row.creates_semaphore && result.status == 0);
    std::remove(path("flags/new.now").c_str());
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
    const std::string now = read_file(program_);
    EXPECT_TRUE(now == original_ || (result.status == 0 && now == stored_))
        << "the program holds the old settings or, stored, the new ones";
    for (const std::string& name : written) std::remove(path("net/" + name).c_str());
    if (now != original_) {
      write_file(program_, original_);
      set_mode(program_, 0755);
    }
  }

  // Sweeps the limits for `row`: from the lowest at which the program
  // starts, page by page, up to where it has run to its end many times in
  // a row. The number of runs that ended for want of memory.
  int sweep(const Row& row, bool own_mappings) {
    const RunResult whole = run_whole(row);
    Shortage shortage;
    shortage.own_mappings = own_mappings;
    long low = kPage, high = 256L << 20;  // fails to start, starts
    while (high - low > kPage) {
      shortage.address_space_limit = (low + high) / 2 / kPage * kPage;
      RunResult result = run(row, shortage);
      if (result.status == kNotStarted) {
        low = shortage.address_space_limit;
        continue;
      }
      high = shortage.address_space_limit;
      check(row, result, whole);
    }
    int without_memory = 0;
    int whole_in_a_row = 0;
    for (long limit = high; whole_in_a_row < 32; limit += kPage) {
      SCOPED_TRACE(limit);
      if (limit > high + (64L << 20)) {
        ADD_FAILURE() << "no limit lets the run end well";
        break;
      }
      shortage.address_space_limit = limit;
      RunResult result = run(row, shortage);
      check(row, result, whole);
      whole_in_a_row = result.status == 0 ? whole_in_a_row + 1 : 0;
      if (result.status == 5 && result.out.find(kNoMemory) != std::string::npos)
        ++without_memory;
      if (::testing::Test::HasFailure()) break;
    }
    return without_memory;
  }

  // Under strace, each mmap of the run failing from one on: from the first
  // after the program's own first call (the dynamic loader's and the C
  // library's start are not the program's) to one past the last. The
  // number of runs that ended for want of memory.
  int fail_each_mapping(const Row& row) {
    const RunResult whole = run_whole(row);
    Shortage counting;
    counting.own_mappings = true;
    counting.trace = path("trace");
    const RunResult traced = run(row, counting);
    EXPECT_EQ(traced.status, 0) << traced.out << traced.err;
    check(row, traced, whole);
    std::istringstream lines(read_file(counting.trace));
    int before_ours = -1, mmaps = 0;
    for (std::string line; std::getline(lines, line);) {
      if (before_ours < 0 && line.rfind("poll([{fd=0, events=0}", 0) == 0)
        before_ours = mmaps;
      if (line.rfind("mmap(", 0) == 0) ++mmaps;
    }
    EXPECT_GE(before_ours, 0) << "the program's first call is not in the trace";
    int without_memory = 0;
    for (int from = before_ours + 1; from <= mmaps + 1; ++from) {
      SCOPED_TRACE("mmap " + std::to_string(from) + " of " + std::to_string(mmaps));
      Shortage failing = counting;
      failing.failing_mmaps_from = from;
      RunResult result = run(row, failing);
      check(row, result, whole);
      if (from == mmaps + 1) {
        EXPECT_EQ(result.status, 0) << "no mmap failed";
      }
      if (result.status == 5 && result.out.find(kNoMemory) != std::string::npos)
        ++without_memory;
      if (::testing::Test::HasFailure()) break;
    }
    return without_memory;
  }

  std::string program_;
  std::string original_;
  std::string stored_;  // the program file after a setup run
  std::vector<std::string> whole_messages_;
  size_t whole_size_ = 0;
};

TEST_F(MemoryLimitTest, UnderAnAddressSpaceLimit) {
  for (bool own_mappings : {false, true}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(row.why) + (own_mappings ? ", own mappings" : ""));
      EXPECT_GT(sweep(row, own_mappings), 0)
          << "some limit must leave the run without memory";
      if (HasFailure()) return;
    }
  }
}

TEST_F(MemoryLimitTest, EachMappingFailingFromOnePointOn) {
  if (run_program("strace", {"-V"}).status != 0) SKIP_OR_FAIL_UNDER_CI("needs strace");
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.why);
    EXPECT_GT(fail_each_mapping(row), 0) << "some mmap must leave the run without memory";
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace nota
