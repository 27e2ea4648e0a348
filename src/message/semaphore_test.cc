#include "message/semaphore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace nota {
namespace {

class SemaphoreTest : public TempDirTest {
 protected:
  struct stat stat_of(const std::string& name) {
    struct stat st;
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0);
    return st;
  }
  void set_times(const std::string& name, time_t atime, time_t mtime) {
    struct timespec times[2] = {{atime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }
};

constexpr time_t kLongAgo = 1000000000;     // 2001
constexpr int64_t kMessageTime = 1700000000;  // 2023

TEST_F(SemaphoreTest, Os2EditionStampsAnExistingFileWithNow) {
  write_file("sem", "content");
  ::chmod(path("sem").c_str(), 0640);
  set_times("sem", kLongAgo, kLongAgo);
  Platform& platform = native_platform();
  time_t before = ::time(nullptr);
  touch_semaphore(platform, SemaphoreStamp::now_if_present, path("sem").c_str(),
                  kMessageTime);
  struct stat st = stat_of("sem");
  EXPECT_GE(st.st_mtime, before);
  EXPECT_GE(st.st_atime, before);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file("sem"), "content");

  touch_semaphore(platform, SemaphoreStamp::now_if_present,
                  path("missing").c_str(), kMessageTime);
  EXPECT_EQ(::access(path("missing").c_str(), F_OK), -1) << "stays missing";
}

TEST_F(SemaphoreTest, DosEditionStampsWithTheMessageTime) {
  write_file("sem", "content");
  set_times("sem", kLongAgo, kLongAgo);
  Platform& platform = native_platform();
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create,
                  path("sem").c_str(), kMessageTime);
  struct stat st = stat_of("sem");
  EXPECT_EQ(st.st_mtime, kMessageTime);
  EXPECT_EQ(st.st_atime, kLongAgo) << "only the modification time";
  EXPECT_EQ(read_file("sem"), "content");
}

TEST_F(SemaphoreTest, DosEditionLeavesAReadOnlyFileAlone) {
  // Also when we run as root, who could write it anyway.
  write_file("sem", "x");
  set_times("sem", kLongAgo, kLongAgo);
  ::chmod(path("sem").c_str(), 0444);
  Platform& platform = native_platform();
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create,
                  path("sem").c_str(), kMessageTime);
  EXPECT_EQ(stat_of("sem").st_mtime, kLongAgo);
}

TEST_F(SemaphoreTest, DosEditionCreatesAMissingFile) {
  Platform& platform = native_platform();
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create,
                  path("new.now").c_str(), kMessageTime);
  struct stat st = stat_of("new.now");
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "ordinary permissions";

  // Not a file, or in no directory: nothing happens.
  ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create,
                  path("d").c_str(), kMessageTime);
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create,
                  path("nowhere/new.now").c_str(), kMessageTime);
  EXPECT_EQ(::access(path("nowhere").c_str(), F_OK), -1);
  // A dangling link is not a missing file: its target is not created.
  ASSERT_EQ(::symlink("target", path("link").c_str()), 0);
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create,
                  path("link").c_str(), kMessageTime);
  EXPECT_EQ(::access(path("target").c_str(), F_OK), -1);
}

TEST_F(SemaphoreTest, AnEmptyPathDoesNothing) {
  FakePlatform platform;
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create, "", kMessageTime);
  EXPECT_TRUE(list(dir_).empty());
}

}  // namespace
}  // namespace nota
