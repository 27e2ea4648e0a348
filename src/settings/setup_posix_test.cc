// The write-back of the settings where it meets POSIX alone: the program
// started through a symbolic link (the DOS edition's usual name is one),
// flock(2), the lock another writer of the program file holds, and program
// files with POSIX modes set up with POSIX paths. None has a like on
// Windows, so a Windows build leaves this file out.

#include "settings/setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fakes/scripted_streams.h"
#include "test_support.h"

namespace nota {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// A program file "prog" in the temporary directory: head bytes and a
// trailer.
class ProgramFilePosixTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    program_ = path("prog");
    write_file(program_, original());
    set_mode(program_, 0751);
  }

  std::string original() const {
    return "\177ELF"s + std::string(3000, '\xa5') +
           trailer_bytes(path_field("/net", "older", 'q'), path_field("/var/sem.now"),
                         origin_bytes({1, 2, 3, 0}));
  }

  Settings loaded() const {
    ProgramFiles& programs = native_platform();
    Settings settings;
    EXPECT_EQ(load_settings(programs, program_file_at(program_), &settings),
              TailResult::ok);
    return settings;
  }

  std::string program_;
};

TEST_F(ProgramFilePosixTest, StoreThroughALinkReplacesTheFileItPointsTo) {
  fs::create_symlink("prog", path("alias"));
  Settings settings = loaded();
  settings.origin.point = 1;
  ProgramFiles& programs = native_platform();
  EXPECT_EQ(store_settings(programs, {path("alias")}, settings), TailResult::ok);
  EXPECT_TRUE(fs::is_symlink(path("alias")));
  EXPECT_EQ(fs::read_symlink(path("alias")), "prog");
  std::string expected = original();
  expected[expected.size() - 2] = 1;
  EXPECT_EQ(read_file(program_), expected);
  EXPECT_EQ(mode_of(program_), 0751u);
  EXPECT_EQ(list(dir_), (std::vector<std::string>{"alias", "prog"}));
}

// A second file handed to the write-back takes part only as another name
// of the program file: one rename here replaces one file, and a second
// file of its own would have nothing to bring it back if its rename failed.
TEST_F(ProgramFilePosixTest, StoreBesideASecondFile) {
  const std::string plain(300, 'n');
  const struct {
    const char* kind;  // what "other" is
    TailResult result;
    const char* why;
  } rows[] = {
      {"link", TailResult::ok, "a link to the program is the program"},
      {"missing", TailResult::ok, "a missing file takes no part"},
      {"plain", TailResult::ok, "a file without the magic takes no part"},
      {"directory", TailResult::ok, "a directory takes no part"},
      {"copy", TailResult::cant_replace,
       "a copy with the magic can't be replaced together with the program"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    write_file(program_, original());
    const std::string kind = row.kind;
    const std::string other = path("other");
    if (kind == "link") fs::create_symlink("prog", other);
    if (kind == "plain") write_file(other, plain);
    if (kind == "directory") make_dir("other");
    if (kind == "copy") write_file(other, original());
    Settings settings = loaded();
    settings.origin.point = 1;
    ProgramFiles& programs = native_platform();
    EXPECT_EQ(store_settings(programs, {program_, other}, settings), row.result);
    std::string expected = original();
    if (row.result == TailResult::ok) expected[expected.size() - 2] = 1;
    EXPECT_EQ(read_file(program_), expected);
    if (kind == "plain") {
      EXPECT_EQ(read_file(other), plain);
    }
    if (kind == "copy") {
      EXPECT_EQ(read_file(other), original());
    }
    fs::remove(other);
    EXPECT_EQ(list(dir_), std::vector<std::string>{"prog"}) << "no copy left behind";
  }
}

TEST_F(ProgramFilePosixTest, StoreWaitsForAnotherWriter) {
  int held = ::open(program_.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Settings settings = loaded();
  settings.origin.node = 4;
  std::atomic<int> result{-1};
  std::thread writer([&] {
    ProgramFiles& programs = native_platform();
    result = static_cast<int>(store_settings(programs, {program_}, settings));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(read_file(program_), original());

  // Meanwhile the other writer puts a new file in place; ours must edit
  // that one, not the one it waited for.
  const std::string theirs = "NEWHEAD" + original().substr(3004);
  write_file("their.tmp", theirs);
  fs::rename(path("their.tmp"), program_);
  ASSERT_EQ(::flock(held, LOCK_UN), 0);
  writer.join();
  ::close(held);
  EXPECT_EQ(result, static_cast<int>(TailResult::ok));
  std::string expected = theirs;
  expected[expected.size() - kOriginSize + 4] = 4;
  EXPECT_EQ(read_file(program_), expected);
  EXPECT_EQ(list(dir_), std::vector<std::string>{"prog"});
}

// A program file with POSIX modes in the temporary directory, some head
// bytes and a trailer, beside directories for the dialog's POSIX paths;
// the test starts in "start".
class ProgramFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    make_dir("Mail");
    make_dir("start");
    make_dir("start/Mail");
    write_file("file", "x");
    fs::current_path(path("start"));
    head_ = "\177ELF"s + std::string(3000, '\xa5');
    netmail_ = path_field(dir_ + "/Mail", "/an/older/longer/path", 'q');
    semaphore_ = path_field("/var/sem.now", "older", 'r');
    program_ = path("prog");
    write_file(program_, original());
    set_mode(program_, 0751);
  }

  // The settings as a run finds them in the file.
  Settings loaded() const {
    ProgramFiles& programs = native_platform();
    Settings settings;
    EXPECT_EQ(load_settings(programs, program_file_at(program_), &settings),
              TailResult::ok);
    return settings;
  }

  // The program file as it is before any change.
  std::string original() const {
    return head_ +
           trailer_bytes(netmail_, semaphore_, origin_bytes(NodeAddress{1, 2, 3, 0}));
  }

  // Nothing but the files SetUp made, so no temporary file is left.
  void expect_no_leftovers() const {
    EXPECT_EQ(list(dir_), (std::vector<std::string>{"Mail", "file", "prog", "start"}));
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
    TailResult result;
    const char* why;
  } rows[] = {
      {damaged, "prog", TailResult::rejected, "the magic is gone"},
      {"KV" + std::string(100, '\0'), "prog", TailResult::rejected,
       "shorter than a trailer"},
      {original(), "missing", TailResult::cant_replace, "no such file"},
      {original(), "start", TailResult::cant_replace, "a directory"},
  };
  Settings settings = loaded();
  settings.origin.zone = 9;
  ASSERT_TRUE(set_path_field(settings.semaphore_path, "/x"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    write_file(program_, row.bytes);
    ProgramFiles& programs = native_platform();
    const std::string name = path(row.name);
    EXPECT_EQ(store_settings(programs, {name}, settings), row.result);
    EXPECT_EQ(read_file(program_), row.bytes);
    EXPECT_EQ(mode_of(program_), 0751u);
    expect_no_leftovers();
  }
}

TEST_F(ProgramFileTest, DialogStoresTheAnswers) {
  Platform& platform = native_platform();
  ScriptedStreams console;
  console.stdin_reads = {dir_ + "/start/Mail\r\n", "1:2\n", "2/5.1\n", "\n"};
  Settings settings = loaded();
  DirectoryGuard start(platform);
  EXPECT_EQ(run_setup(console, platform, platform, start, {program_}, &settings),
            Ending::setup_stored);
  EXPECT_EQ(console.output, "NetMail directory [" + dir_ +
                                "/Mail]: "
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
