#include "settings/setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "test_support.h"

namespace nota {
namespace {

std::string s(const char* bytes, size_t size) { return std::string(bytes, size); }

std::string cwd() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// A path field: `text`, its NUL, then `rest` and NULs up to 80 bytes, with
// `last` as byte 79.
std::string field_bytes(const std::string& text, const std::string& rest = "",
                        char last = '\0') {
  std::string field = text + '\0' + rest;
  field.resize(kPathFieldSize, '\0');
  field[kPathFieldSize - 1] = last;
  return field;
}

std::string origin_bytes(const NodeAddress& a) {
  uint8_t bytes[kOriginSize];
  put_le16(bytes, a.zone);
  put_le16(bytes + 2, a.net);
  put_le16(bytes + 4, a.node);
  put_le16(bytes + 6, a.point);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

Settings settings_from(const std::string& netmail_field,
                       const std::string& semaphore_field,
                       const NodeAddress& origin) {
  Settings settings;
  std::memcpy(settings.netmail_directory, netmail_field.data(), kPathFieldSize);
  std::memcpy(settings.semaphore_path, semaphore_field.data(), kPathFieldSize);
  settings.origin = origin;
  return settings;
}

std::string field_of(const char (&field)[kPathFieldSize]) {
  return std::string(field, kPathFieldSize);
}

TEST(SetupSwitch, OnlyTheSwitchInAnyAsciiCase) {
  const struct {
    const char* argument;
    bool is_switch;
  } rows[] = {
      {"/setup", true},   {"/SETUP", true},   {"/SeTuP", true},
      {"/setu", false},   {"/setupx", false}, {"/setup ", false},
      {"setup", false},   {"-setup", false},  {"", false},
      {"\\setup", false}, {"/s\xc5\xbftup", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(is_setup_switch(row.argument), row.is_switch);
  }
}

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
      {{s("a\0b\nx\n", 6)}, false,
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
    ASSERT_EQ(::mkdir(path("Mail").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("start").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("start/Mail").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("Mail", path("link").c_str()), 0);
    write_file("file", "x");
    ASSERT_EQ(::chdir(path("start").c_str()), 0);
  }

  // `text` with each "@" turned into the temporary directory.
  std::string in_dir(const std::string& text) const {
    std::string out;
    for (char c : text) out += c == '@' ? dir_ : std::string(1, c);
    return out;
  }
};

TEST_F(SetupTest, NetmailAnswers) {
  const std::string long_name = "/" + std::string(78 - dir_.size(), 'n');
  ASSERT_EQ(::mkdir(path(long_name.substr(1)).c_str(), 0755), 0);
  const struct {
    std::string current;
    std::string answer;
    bool accepted;
    std::string stored;  // when accepted
    const char* why;
  } rows[] = {
      {"/old", "@/Mail", true, "@/Mail", "an existing directory"},
      {"/old", "@/Mail/.", true, "@/Mail/.", "stored as typed"},
      {"/old", "@/link", true, "@/link", "a link to a directory"},
      {"/old", "/", true, "/", "the root"},
      {"@/Mail", "", true, "@/Mail", "Enter: the current value passes"},
      {"@/missing", "", false, "", "Enter: the current value is tested"},
      {"C:\\FIDO\\NETMAIL", "", false, "", "Enter on a DOS path"},
      {"/old", "@/mail", false, "", "names are case-sensitive"},
      {"/old", "Mail", false, "", "relative, though it exists from here"},
      {"/old", " @/Mail", false, "", "a leading blank"},
      {"/old", "@/missing", false, "", "a missing directory"},
      {"/old", "@/file", false, "", "a file"},
      {"/old", "@" + long_name, true, "@" + long_name, "79 characters"},
      {"/old", "@" + long_name + "/", false, "", "80 characters"},
  };
  const std::string start = cwd();
  FakePlatform platform;
  RememberedLocation where;
  where.handle = platform.remember_directory();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Settings settings = settings_from(
        field_bytes(in_dir(row.current), "leftover", 'z'), field_bytes("/s"),
        NodeAddress{1, 2, 3, 4});
    const Settings before = settings;
    EXPECT_EQ(accept_netmail_answer(platform, where,
                                    in_dir(row.answer).c_str(), &settings),
              row.accepted);
    std::string expected = field_of(before.netmail_directory);
    if (row.accepted) {
      std::string stored = in_dir(row.stored);
      expected.replace(0, stored.size() + 1, stored + '\0');
    }
    EXPECT_EQ(field_of(settings.netmail_directory), expected);
    EXPECT_EQ(field_of(settings.semaphore_path),
              field_of(before.semaphore_path));
    EXPECT_EQ(cwd(), start);
  }
  EXPECT_EQ(platform.output, "");
}

TEST(SetupAnswers, AddressAnswers) {
  const NodeAddress current{7, 1, 1, 9};
  const struct {
    const char* answer;
    bool accepted;
    NodeAddress stored;
    const char* why;
  } rows[] = {
      {"1:2/3", true, {1, 2, 3, 0}, "a full address clears the point"},
      {"2/3", true, {7, 2, 3, 0}, "the current zone"},
      {"1:2/3.4", true, {1, 2, 3, 4}, "with a point"},
      {"", true, current, "Enter keeps the address"},
      {"+1:2/3", true, {1, 2, 3, 0}, "the DOS scan takes a sign"},
      {"-1/2", true, {7, 65535, 2, 0}, "minus one is 65535"},
      {"1:2", false, current, "no node"},
      {" ", false, current, "a blank"},
      {"1:2/x", false, current, "no node number"},
      {"2/3.", false, current, "no point number"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Settings settings;
    settings.origin = current;
    EXPECT_EQ(accept_address_answer(row.answer, &settings), row.accepted);
    EXPECT_EQ(settings.origin, row.stored);
  }
}

TEST(SetupAnswers, SemaphoreAnswers) {
  const struct {
    std::string current;
    std::string answer;
    bool accepted;
    std::string stored;  // when accepted
    const char* why;
  } rows[] = {
      {"/var/sem.now", "NUL", true, "", "NUL disables"},
      {"/var/sem.now", "nul", true, "", "nul disables"},
      {"/var/sem.now", "Nul", true, "", "Nul disables"},
      {"/var/sem.now", "/No/Such/Dir/New.Now", true, "/No/Such/Dir/New.Now",
       "a path that need not exist, as typed"},
      {"/var/sem.now", "", true, "/var/sem.now", "Enter keeps the path"},
      {"", "", true, "", "Enter keeps it disabled"},
      {"nUl", "", true, "", "Enter on a stored nul"},
      {"E:\\TMP\\NEWNET.NOW", "", false, "", "Enter on a DOS path"},
      {"/var/sem.now", "NUL ", false, "", "NUL and a blank"},
      {"/var/sem.now", " NUL", false, "", "a blank and NUL"},
      {"/var/sem.now", "NUL.X", false, "", "NUL.X"},
      {"/var/sem.now", "new.now", false, "", "a relative path"},
      {"/var/sem.now", "e:\\tmp\\new.now", false, "", "a DOS path"},
      {"/var/sem.now", "/" + std::string(78, 's'), true, "/" + std::string(78, 's'),
       "79 characters"},
      {"/var/sem.now", "/" + std::string(79, 's'), false, "", "80 characters"},
  };
  FakePlatform platform;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Settings settings = settings_from(field_bytes("/n"),
                                      field_bytes(row.current, "rest", 'y'),
                                      NodeAddress{1, 2, 3, 4});
    const Settings before = settings;
    EXPECT_EQ(accept_semaphore_answer(platform, row.answer.c_str(), &settings),
              row.accepted);
    std::string expected = field_of(before.semaphore_path);
    if (row.accepted) expected.replace(0, row.stored.size() + 1, row.stored + '\0');
    EXPECT_EQ(field_of(settings.semaphore_path), expected);
    EXPECT_EQ(field_of(settings.netmail_directory),
              field_of(before.netmail_directory));
    EXPECT_EQ(settings.origin, before.origin);
  }
}

// A program file in the temporary directory: some head bytes and a trailer.
class ProgramFileTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    head_ = std::string("\x7f" "ELF", 4) + std::string(3000, '\xa5');
    netmail_ = field_bytes(dir_ + "/Mail", "/an/older/longer/path", 'q');
    semaphore_ = field_bytes("/var/sem.now", "older", 'r');
    program_ = path("prog");
    write_file(program_, head_ + "KV" + netmail_ + semaphore_ +
                             origin_bytes(NodeAddress{1, 2, 3, 0}));
    ASSERT_EQ(::chmod(program_.c_str(), 0751), 0);
  }

  // The settings as a run finds them in the file.
  Settings loaded() const {
    FakePlatform platform;
    Settings settings;
    EXPECT_EQ(load_settings(platform, program_file_at(program_), &settings),
              TrailerResult::ok);
    return settings;
  }

  // The program file as it is before any change.
  std::string original() const {
    return head_ + "KV" + netmail_ + semaphore_ +
           origin_bytes(NodeAddress{1, 2, 3, 0});
  }

  mode_t mode_of(const std::string& name) const {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 ? st.st_mode : 0;
  }

  // Nothing but the files SetUp made, so no temporary file is left.
  void expect_no_leftovers() const {
    EXPECT_EQ(list(dir_), (std::vector<std::string>{"Mail", "file", "link",
                                                    "prog", "start"}));
  }

  std::string head_, netmail_, semaphore_, program_;
};

TEST_F(ProgramFileTest, StoreChangesOnlyTheTextsTheirNulsAndTheAddress) {
  Settings settings = loaded();
  ASSERT_TRUE(set_path_field(settings.netmail_directory, "/n"));
  ASSERT_TRUE(set_path_field(settings.semaphore_path, ""));
  settings.origin = NodeAddress{0x0102, 0xfffe, 5, 0x8000};
  FakePlatform platform;
  EXPECT_EQ(store_settings(platform, program_.c_str(), settings), TrailerResult::ok);
  EXPECT_EQ(platform.output, "");

  std::string expected = original();
  const size_t trailer = expected.size() - kTrailerSize;
  expected.replace(trailer + kNetmailDirectoryOffset, 3, s("/n\0", 3));
  expected.replace(trailer + kSemaphorePathOffset, 1, s("\0", 1));
  expected.replace(trailer + kOriginOffset, kOriginSize,
                   s("\x02\x01" "\xfe\xff" "\x05\x00" "\x00\x80", 8));
  EXPECT_EQ(read_file(program_), expected);
  EXPECT_EQ(mode_of(program_) & 07777, 0751u);
  expect_no_leftovers();
}

TEST_F(ProgramFileTest, StoreThroughALinkReplacesTheFileItPointsTo) {
  ASSERT_EQ(::symlink("prog", path("alias").c_str()), 0);
  Settings settings = loaded();
  settings.origin.point = 1;
  FakePlatform platform;
  EXPECT_EQ(store_settings(platform, path("alias").c_str(), settings),
            TrailerResult::ok);
  EXPECT_TRUE(S_ISLNK(mode_of(path("alias"))));
  std::string expected = original();
  expected[expected.size() - 2] = 1;
  EXPECT_EQ(read_file(program_), expected);
  ASSERT_EQ(::unlink(path("alias").c_str()), 0);
  expect_no_leftovers();
}

TEST_F(ProgramFileTest, StoreFailuresLeaveTheFileAlone) {
  const std::string damaged = head_ + "KX" + original().substr(head_.size() + 2);
  const struct {
    std::string bytes;
    mode_t mode;
    const char* name;
    int result;
    const char* output;  // %s is the path
    const char* why;
  } rows[] = {
      {original(), 0555, "prog", 1, "Can't open %s!\n",
       "no write bit for the owner, whoever runs us"},
      {original(), 0444, "prog", 1, "Can't open %s!\n", "read-only"},
      {damaged, 0751, "prog", 2, "Bad %s!\n", "the magic is gone"},
      {"KV" + std::string(100, '\0'), 0751, "prog", 2, "Bad %s!\n",
       "shorter than a trailer"},
      {original(), 0751, "missing", 1, "Can't open %s!\n", "no such file"},
      {original(), 0751, "start", 1, "Can't open %s!\n", "a directory"},
  };
  Settings settings = loaded();
  settings.origin.zone = 9;
  ASSERT_TRUE(set_path_field(settings.semaphore_path, "/x"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_EQ(::chmod(program_.c_str(), 0644), 0);
    write_file(program_, row.bytes);
    ASSERT_EQ(::chmod(program_.c_str(), row.mode), 0);
    FakePlatform platform;
    const std::string name = path(row.name);
    EXPECT_EQ(static_cast<int>(store_settings(platform, name.c_str(), settings)),
              row.result);
    EXPECT_EQ(platform.output, "") << "the run's end prints, not the write-back";
    EXPECT_EQ(read_file(program_), row.bytes);
    EXPECT_EQ(mode_of(program_) & 07777, row.mode);
    expect_no_leftovers();
  }
}

TEST_F(ProgramFileTest, StoreWaitsForAnotherWriter) {
  int held = ::open(program_.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Settings settings = loaded();
  settings.origin.node = 4;
  std::atomic<int> result{-1};
  std::thread writer([&] {
    FakePlatform platform;
    result = static_cast<int>(store_settings(platform, program_.c_str(), settings));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(read_file(program_), original());

  // Meanwhile the other writer puts a new file in place; ours must edit
  // that one, not the one it waited for.
  const std::string theirs = "NEWHEAD" + original().substr(head_.size());
  write_file("their.tmp", theirs);
  ASSERT_EQ(::rename(path("their.tmp").c_str(), program_.c_str()), 0);
  ASSERT_EQ(::flock(held, LOCK_UN), 0);
  writer.join();
  ::close(held);
  EXPECT_EQ(result, 0);
  std::string expected = theirs;
  expected[expected.size() - kOriginSize + 4] = 4;
  EXPECT_EQ(read_file(program_), expected);
}

TEST_F(ProgramFileTest, DialogStoresTheAnswers) {
  FakePlatform platform;
  platform.stdin_reads = {dir_ + "/start/Mail\r\n", "1:2\n", "2/5.1\n", "\n"};
  Settings settings = loaded();
  EXPECT_EQ(run_setup(platform, program_.c_str(), &settings), SetupResult::stored);
  EXPECT_EQ(platform.output,
            "NetMail directory [" + dir_ + "/Mail]: "
            "Your FIDO address [1:2/3]: "
            "Invalid choise, try again: "
            "New mail semaphore, NUL for disable [/var/sem.now]: ");
  std::string expected = original();
  const size_t trailer = expected.size() - kTrailerSize;
  const std::string netmail = dir_ + "/start/Mail";
  expected.replace(trailer + kNetmailDirectoryOffset, netmail.size() + 1,
                   netmail + '\0');
  expected.replace(trailer + kOriginOffset, kOriginSize, origin_bytes({1, 2, 5, 1}));
  EXPECT_EQ(read_file(program_), expected);
  EXPECT_EQ(cwd(), path("start"));
  expect_no_leftovers();
}

TEST_F(ProgramFileTest, DialogPromptsShowTheCurrentValues) {
  const struct {
    NodeAddress origin;
    const char* semaphore;
    const char* address_prompt;
    const char* semaphore_prompt;
  } rows[] = {
      {{1, 2, 3, 0}, "", "[1:2/3]", "[]"},
      {{1, 2, 3, 4}, "/s", "[1:2/3.4]", "[/s]"},
      {{65535, 0, 65535, 65535}, "/s", "[65535:0/65535.65535]", "[/s]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address_prompt);
    FakePlatform platform;
    platform.stdin_reads = {"\n\n"};
    Settings settings = loaded();
    settings.origin = row.origin;
    ASSERT_TRUE(set_path_field(settings.semaphore_path, row.semaphore));
    EXPECT_EQ(run_setup(platform, program_.c_str(), &settings),
              SetupResult::input_ended);
    EXPECT_EQ(platform.output, "NetMail directory [" + dir_ +
                                   "/Mail]: Your FIDO address " +
                                   row.address_prompt +
                                   ": New mail semaphore, NUL for disable " +
                                   row.semaphore_prompt + ": ");
  }
  EXPECT_EQ(read_file(program_), original());
}

TEST_F(ProgramFileTest, DialogEndsWithTheInput) {
  const std::string dir_prompt = "NetMail directory [" + dir_ + "/Mail]: ";
  const std::string address_prompt = "Your FIDO address [1:2/3]: ";
  const std::string semaphore_prompt =
      "New mail semaphore, NUL for disable [/var/sem.now]: ";
  const std::string retry = "Invalid choise, try again: ";
  const struct {
    std::vector<std::string> reads;
    std::string output;
    const char* why;
  } rows[] = {
      {{}, dir_prompt, "at the first question"},
      {{"relative\n"}, dir_prompt + retry, "after a refused directory"},
      {{"\n"}, dir_prompt + address_prompt, "at the second question"},
      {{"\n1:2\n"}, dir_prompt + address_prompt + retry,
       "after a refused address"},
      {{"\n\n"}, dir_prompt + address_prompt + semaphore_prompt,
       "at the third question"},
      {{"\n\nrelative\n"}, dir_prompt + address_prompt + semaphore_prompt + retry,
       "after a refused semaphore"},
      {{"\n\n" + std::string(200, 'x')},
       dir_prompt + address_prompt + semaphore_prompt + retry,
       "inside a long answer"},
      {{"\n\n\x1a\n"}, dir_prompt + address_prompt + semaphore_prompt,
       "0x1A before the third answer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    FakePlatform platform;
    platform.stdin_reads = row.reads;
    Settings settings = loaded();
    EXPECT_EQ(run_setup(platform, program_.c_str(), &settings),
              SetupResult::input_ended);
    EXPECT_EQ(platform.output, row.output);
    EXPECT_EQ(read_file(program_), original());
    EXPECT_EQ(cwd(), path("start"));
  }
  expect_no_leftovers();
}

}  // namespace
}  // namespace nota
