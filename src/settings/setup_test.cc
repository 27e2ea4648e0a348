/*
 * Runs the dialog's line reader and its netmail check without the dialog around them. The reader
 * gets scripted chunks of standard input, one table row at a time, and must give back the listed
 * answers and refusals before it reports the end. The netmail check runs against real directories
 * in a temporary tree, since it changes the process's current directory. Each of its rows is tried
 * twice, without and with a place for the reason, and after both calls the process must stand
 * where it began.
 */
#include "settings/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fakes/scripted_streams.h"
#include "test_support.h"

namespace nota {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// For a refusal the text stays empty and is not compared, because the buffer's content counts only
// after an answer.
struct Read {
  AnswerRead kind;
  std::string text;  // for an answer
};

TEST(AnswerReader, LinesOfStandardInput) {
  const std::string k79(79, 'a');
  const std::string k80(80, 'b');
  // The chunks in `reads` need not match lines: "ab", "c\nde", "f\n" must come out as "abc" and
  // "def". The lengths sit on both sides of the limit: 79 characters and a NUL fill the 80-byte
  // buffer, and one character more is refused.
  const struct {
    std::vector<std::string> reads;
    bool error_after;
    std::vector<Read> expected;  // then ended, and ended again
    const char* why;
  } rows[] = {
      // clang-format off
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
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ScriptedStreams console;
    console.stdin_reads = row.reads;
    // An error differs from a plain end of input. "abc" without a line feed is still an answer at
    // the end, but after "abc\nde" and a failed read the unfinished "de" is not given out.
    console.stdin_error = row.error_after;
    AnswerReader reader(console);
    char answer[kAnswerSize];
    for (const Read& expected : row.expected) {
      // A wrong kind stops the test here, as the reads after it would be out of step with the
      // table.
      ASSERT_EQ(reader.next(answer), expected.kind);
      if (expected.kind == AnswerRead::answer) {
        EXPECT_EQ(std::string(answer), expected.text);
      }
    }
    // Asked twice, because the end has to last: a caller that reads again after it must not get an
    // answer.
    EXPECT_EQ(reader.next(answer), AnswerRead::ended);
    EXPECT_EQ(reader.next(answer), AnswerRead::ended);
  }
}

class SetupTest : public TempDirTest {
 protected:
  // "Mail" exists both in the root and in "start", where the test runs. The relative answer "Mail"
  // therefore names a real directory, and its refusal can only come from its form.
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
// the answer, the directory the dialog started in is current again. Asked
// why, it names the reason of a refusal, and refuses the same answers.
// (What is accepted and stored is shown end to end, in the program file.)
TEST_F(SetupTest, TheNetmailCheckComesBackToTheStart) {
  // The last row is too long whatever the temporary directory is called, as its final name alone
  // has 80 characters. The first row needs a short one: "/Mail" takes 5 of the 79 characters.
  const struct {
    std::string answer;
    bool accepted;
    Refusal refusal;  // the reason; an accepted answer leaves it as it was
    const char* why;
  } rows[] = {
      {dir_ + "/Mail", true, Refusal::cant_enter, "an existing directory"},
      {"Mail", false, Refusal::not_a_full_path, "relative, though it exists from here"},
      {dir_ + "/missing", false, Refusal::no_such_directory, "a missing directory"},
      {dir_ + "/file", false, Refusal::not_a_directory, "a file"},
      {dir_ + "/" + std::string(80, 'x'), false, Refusal::too_long, "80 characters"},
  };
  const std::string start = current_directory();
  ASSERT_EQ(start, path("start"));
  Platform& platform = native_platform();
  // Made only after SetUp has entered "start", since the guard comes back to the directory it
  // remembers.
  DirectoryGuard where(platform);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Settings settings;
    EXPECT_EQ(accept_netmail_answer(platform, where, row.answer.c_str(), &settings),
              row.accepted);
    EXPECT_EQ(current_directory(), start);
    // No row is refused with cant_enter, so a refusal that forgot to set the reason would show.
    // The accepted row expects this same value, which proves that success leaves it alone.
    Refusal refusal = Refusal::cant_enter;
    EXPECT_EQ(
        accept_netmail_answer(platform, where, row.answer.c_str(), &settings, &refusal),
        row.accepted);
    EXPECT_EQ(current_directory(), start);
    EXPECT_EQ(refusal, row.refusal);
  }
}

}  // namespace
}  // namespace nota
