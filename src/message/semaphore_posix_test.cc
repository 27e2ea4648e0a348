// The semaphore's stamp where only POSIX can see it: the access time,
// which std::filesystem does not show, and the permissions a new file gets
// from the umask, which Windows does not have. A Windows build leaves this
// file out.

#include "message/semaphore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "test_support.h"

namespace nota {
namespace {

constexpr time_t kLongAgo = 1000000000;       // 2001
constexpr int64_t kMessageTime = 1700000000;  // 2023

class SemaphorePosixTest : public TempDirTest {
 protected:
  struct stat stat_of(const std::string& name) const {
    struct stat st = {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0);
    return st;
  }
  void age(const std::string& name) const {
    struct timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }
};

// The OS/2 edition sets both times to now; the DOS edition sets the
// modification time alone.
TEST_F(SemaphorePosixTest, WhichTimesEachEditionSets) {
  write_file("os2", "");
  write_file("dos", "");
  age("os2");
  age("dos");
  Platform& platform = native_platform();
  const time_t before = std::time(nullptr);
  touch_semaphore(platform, SemaphoreStamp::now_if_present, path("os2").c_str(),
                  kMessageTime);
  touch_semaphore(platform, SemaphoreStamp::message_time_or_create,
                  path("dos").c_str(), kMessageTime);
  EXPECT_GE(stat_of("os2").st_mtime, before);
  EXPECT_GE(stat_of("os2").st_atime, before);
  EXPECT_EQ(stat_of("dos").st_mtime, kMessageTime);
  EXPECT_EQ(stat_of("dos").st_atime, kLongAgo) << "only the modification time";
}

TEST_F(SemaphorePosixTest, ANewFileHasOrdinaryPermissions) {
  touch_semaphore(native_platform(), SemaphoreStamp::message_time_or_create,
                  path("new.now").c_str(), kMessageTime);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(stat_of("new.now").st_mode & 0777, 0666u & ~mask);
}

}  // namespace
}  // namespace nota
