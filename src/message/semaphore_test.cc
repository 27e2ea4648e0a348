/*
 * Checks what touch_semaphore does to real files in a temporary directory, for both kinds of
 * stamp. The stamping tests write a file, set its time far back, touch it and read the time back.
 * The other cases are checked by what is still there or still absent afterwards.
 */
#include "message/semaphore.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "test_support.h"

namespace nota {
namespace {

namespace fs = std::filesystem;

// Both times lie in the past and differ, so a file left alone, one given the message time and one
// given the current time can be told apart.
constexpr int64_t kLongAgo = 1000000000;      // 2001
constexpr int64_t kMessageTime = 1700000000;  // 2023

class SemaphoreTest : public TempDirTest {
 protected:
  int64_t modified(const std::string& name) const {
    return modification_time(path(name));
  }
  void touch(SemaphoreStamp stamp, const std::string& name,
             Platform& platform = native_platform()) const {
    touch_semaphore(platform, stamp, path(name).c_str(), kMessageTime);
  }
};

TEST_F(SemaphoreTest, Os2EditionStampsAnExistingFileWithNow) {
  write_file("sem", "content");
  set_mode(path("sem"), 0640);
  set_modification_time(path("sem"), kLongAgo);
  // Taken before the call, so the new stamp must fall between this moment and the one read
  // afterwards; kMessageTime would lie below it.
  const int64_t before = std::time(nullptr);
  touch(SemaphoreStamp::now_if_present, "sem");
  EXPECT_GE(modified("sem"), before);
  EXPECT_LE(modified("sem"), std::time(nullptr));
  EXPECT_EQ(mode_of(path("sem")), 0640u);
  EXPECT_EQ(read_file("sem"), "content");

  touch(SemaphoreStamp::now_if_present, "missing");
  EXPECT_FALSE(name_exists(path("missing"))) << "stays missing";
}

TEST_F(SemaphoreTest, DosEditionStampsWithTheMessageTime) {
  write_file("sem", "content");
  set_modification_time(path("sem"), kLongAgo);
  touch(SemaphoreStamp::message_time_or_create, "sem");
  EXPECT_EQ(modified("sem"), kMessageTime);
  EXPECT_EQ(read_file("sem"), "content");
}

TEST_F(SemaphoreTest, DosEditionLeavesAReadOnlyFileAlone) {
  // Also when we run as root, who could write it anyway.
  write_file("sem", "x");
  set_modification_time(path("sem"), kLongAgo);
  // Without the owner's write permission the existing file must be passed over and keep kLongAgo.
  set_mode(path("sem"), 0444);
  touch(SemaphoreStamp::message_time_or_create, "sem");
  EXPECT_EQ(modified("sem"), kLongAgo);
}

TEST_F(SemaphoreTest, DosEditionCreatesAMissingFile) {
  touch(SemaphoreStamp::message_time_or_create, "new.now");
  EXPECT_TRUE(fs::is_regular_file(path("new.now")));
  EXPECT_EQ(read_file("new.now"), "");

  // Not a file, or in no directory: nothing happens.
  make_dir("d");
  // A directory exists but is not a regular file, so it is neither created nor stamped.
  touch(SemaphoreStamp::message_time_or_create, "d");
  EXPECT_TRUE(fs::is_directory(path("d")));
  EXPECT_TRUE(fs::is_empty(path("d")));
  touch(SemaphoreStamp::message_time_or_create, "nowhere/new.now");
  EXPECT_FALSE(name_exists(path("nowhere")));
  // A dangling link is not a missing file: its target is not created.
  fs::create_symlink("target", path("link"));
  touch(SemaphoreStamp::message_time_or_create, "link");
  EXPECT_FALSE(name_exists(path("target")));
  // The whole listing is compared, so a stray file under another name would show.
  EXPECT_EQ(list(dir_), (std::vector<std::string>{"d", "link", "new.now"}));
}

// The return for an empty path comes before the first use of the platform.
TEST_F(SemaphoreTest, AnEmptyPathDoesNothing) {
  FakePlatform platform;
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create, "", kMessageTime);
  EXPECT_TRUE(list(dir_).empty());
}

}  // namespace
}  // namespace nota
