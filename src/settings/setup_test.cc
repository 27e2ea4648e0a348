#include "settings/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace nota {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

struct Read {
  AnswerRead kind;
  std::string text;  // for an answer
};

TEST(AnswerReader, LinesOfStandardInput) {
  const std::string k79(79, 'a');
  const std::string k80(80, 'b');
  const struct {
    std::vector<std::string> reads;
    bool error_after;
    std::vector<Read> expected;  // then ended, and ended again
    const char* why;
  } rows[] = {
      {{}, false, {}, "no input"},
      {{"abc\n"}, false, {{AnswerRead::answer, "abc"}}, "one line"},
      {{"abc\r\n\r\n"}, false,
       {{AnswerRead::answer, "abc"}, {AnswerRead::answer, ""}},
       "carriage returns dropped; an empty line"},
      {{" a b \n"}, false, {{AnswerRead::answer, " a b "}}, "blanks kept"},
      {{"ab", "c\nde", "f\n"}, false,
       {{AnswerRead::answer, "abc"}, {AnswerRead::answer, "def"}},
       "lines across reads"},
      {{"abc"}, false, {{AnswerRead::answer, "abc"}},
       "a last line without line feed"},
      {{k79 + "\n" + "x\n"}, false,
       {{AnswerRead::answer, k79}, {AnswerRead::answer, "x"}}, "79 characters"},
      {{k79 + "\r\n"}, false, {{AnswerRead::answer, k79}},
       "79 characters and CR LF"},
      {{k79}, false, {{AnswerRead::answer, k79}},
       "79 characters, then the end"},
      {{k80 + "\nx\n"}, false,
       {{AnswerRead::refused, ""}, {AnswerRead::answer, "x"}}, "80 characters"},
      {{k80}, false, {{AnswerRead::refused, ""}}, "80 characters, then the end"},
      {{k79 + k79 + "\nx\n"}, false,
       {{AnswerRead::refused, ""}, {AnswerRead::answer, "x"}},
       "158 characters: two full chunks, then the line feed"},
      {{std::string(5000, 'c') + "\n", "x\n"}, false,
       {{AnswerRead::refused, ""}, {AnswerRead::answer, "x"}},
       "a long line is used up as one refusal"},
      {{"a\0b\nx\n"s}, false,
       {{AnswerRead::refused, ""}, {AnswerRead::answer, "x"}},
       "a NUL byte in the line"},
      {{"abc\n\x1a" "def\n"}, false, {{AnswerRead::answer, "abc"}},
       "0x1A ends the input"},
      {{"abc\nde"}, true, {{AnswerRead::answer, "abc"}},
       "a failed read ends the input"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    FakePlatform platform;
    platform.stdin_reads = row.reads;
    platform.stdin_error = row.error_after;
    AnswerReader reader(platform);
    char answer[kAnswerSize];
    for (const Read& expected : row.expected) {
      ASSERT_EQ(reader.next(answer), expected.kind);
      if (expected.kind == AnswerRead::answer) {
        EXPECT_EQ(std::string(answer), expected.text);
      }
    }
    EXPECT_EQ(reader.next(answer), AnswerRead::ended);
    EXPECT_EQ(reader.next(answer), AnswerRead::ended);
  }
}

class SetupTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    make_dir("Mail");
    make_dir("start");
    make_dir("start/Mail");
    write_file("file", "x");
    fs::current_path(path("start"));
  }
};

// The check of a netmail directory makes it current to try it; whatever
// the answer, the directory the dialog started in is current again. (What
// is accepted and stored is shown end to end, in the program file.)
TEST_F(SetupTest, TheNetmailCheckComesBackToTheStart) {
  const struct {
    std::string answer;
    bool accepted;
    const char* why;
  } rows[] = {
      {dir_ + "/Mail", true, "an existing directory"},
      {"Mail", false, "relative, though it exists from here"},
      {dir_ + "/missing", false, "a missing directory"},
      {dir_ + "/file", false, "a file"},
  };
  const std::string start = current_directory();
  ASSERT_EQ(start, path("start"));
  FakePlatform platform(&native_platform());
  DirectoryGuard where(platform);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Settings settings;
    EXPECT_EQ(accept_netmail_answer(platform, where, row.answer.c_str(), &settings),
              row.accepted);
    EXPECT_EQ(current_directory(), start);
  }
  EXPECT_EQ(platform.output, "");
}

// A program file in the temporary directory: some head bytes and a trailer.
class ProgramFileTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    head_ = "\x7f" "ELF"s + std::string(3000, '\xa5');
    netmail_ = path_field(dir_ + "/Mail", "/an/older/longer/path", 'q');
    semaphore_ = path_field("/var/sem.now", "older", 'r');
    program_ = path("prog");
    write_file(program_, original());
    set_mode(program_, 0751);
  }

  // The settings as a run finds them in the file.
  Settings loaded() const {
    FakePlatform platform(&native_platform());
    Settings settings;
    EXPECT_EQ(load_settings(platform, program_file_at(program_), &settings),
              TrailerResult::ok);
    return settings;
  }

  // The program file as it is before any change.
  std::string original() const {
    return head_ +
           trailer_bytes(netmail_, semaphore_, origin_bytes(NodeAddress{1, 2, 3, 0}));
  }

  // Nothing but the files SetUp made, so no temporary file is left.
  void expect_no_leftovers() const {
    EXPECT_EQ(list(dir_),
              (std::vector<std::string>{"Mail", "file", "prog", "start"}));
  }

  std::string head_, netmail_, semaphore_, program_;
};

// Files that hold no trailer, or are no file at all. (A file its mode
// keeps from being written is tried end to end.)
TEST_F(ProgramFileTest, StoreFailuresLeaveTheFileAlone) {
  const std::string damaged = head_ + "KX" + original().substr(head_.size() + 2);
  const struct {
    std::string bytes;
    const char* name;
    TrailerResult result;
    const char* why;
  } rows[] = {
      {damaged, "prog", TrailerResult::bad, "the magic is gone"},
      {"KV" + std::string(100, '\0'), "prog", TrailerResult::bad,
       "shorter than a trailer"},
      {original(), "missing", TrailerResult::cant_open, "no such file"},
      {original(), "start", TrailerResult::cant_open, "a directory"},
  };
  Settings settings = loaded();
  settings.origin.zone = 9;
  ASSERT_TRUE(set_path_field(settings.semaphore_path, "/x"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    write_file(program_, row.bytes);
    FakePlatform platform(&native_platform());
    const std::string name = path(row.name);
    EXPECT_EQ(store_settings(platform, {name}, settings), row.result);
    EXPECT_EQ(platform.output, "") << "the run's end prints, not the write-back";
    EXPECT_EQ(read_file(program_), row.bytes);
    EXPECT_EQ(mode_of(program_), 0751u);
    expect_no_leftovers();
  }
}

TEST_F(ProgramFileTest, DialogStoresTheAnswers) {
  FakePlatform platform(&native_platform());
  platform.stdin_reads = {dir_ + "/start/Mail\r\n", "1:2\n", "2/5.1\n", "\n"};
  Settings settings = loaded();
  DirectoryGuard start(platform);
  EXPECT_EQ(run_setup(platform, start, {program_}, &settings), SetupResult::stored);
  EXPECT_EQ(platform.output,
            "NetMail directory [" + dir_ + "/Mail]: "
            "Your FIDO address [1:2/3]: "
            "Invalid choise, try again: "
            "New mail semaphore, NUL for disable [/var/sem.now]: ");
  const std::string netmail = dir_ + "/start/Mail";
  EXPECT_EQ(read_file(program_),
            head_ + trailer_bytes(netmail + '\0' + netmail_.substr(netmail.size() + 1),
                                  semaphore_, origin_bytes({1, 2, 5, 1})));
  EXPECT_EQ(mode_of(program_), 0751u);
  EXPECT_EQ(current_directory(), path("start"));
  expect_no_leftovers();
}

}  // namespace
}  // namespace nota
