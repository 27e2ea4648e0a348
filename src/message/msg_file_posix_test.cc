// The message file where the test needs POSIX alone: it ages the files of
// the netmail directory, a directory among them, and mingw's
// std::filesystem can't set a directory's time. The Windows suite checks
// the same rule the Windows way, so a Windows build leaves this file out.

#include "message/msg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_common.h"
#include "test_support.h"

namespace nota {
namespace {

namespace fs = std::filesystem;

class MsgFilePosixTest : public TempDirTest {};

TEST_F(MsgFilePosixTest, StaleTemporaryFilesGo) {
  Platform& platform = native_platform();
  const auto long_ago =
      fs::file_time_type::clock::now() - std::chrono::seconds(kStaleTemporaryAge + 3600);
  const auto lately =
      fs::file_time_type::clock::now() - std::chrono::seconds(kStaleTemporaryAge - 3600);
  for (const char* name :
       {".nota-1-1-0.tmp", ".nota-2-1-0.tmp", ".nota-3.tmpx", "nota-4.tmp", "5.msg"}) {
    write_file(name, "x");
    fs::last_write_time(path(name), long_ago);
  }
  fs::last_write_time(path(".nota-2-1-0.tmp"), lately);
  make_dir(".nota-6-1-0.tmp");
  fs::last_write_time(path(".nota-6-1-0.tmp"), long_ago);
  int64_t next = -1;
  EXPECT_TRUE(next_message_number(platform, 32767, &next));
  EXPECT_EQ(next, 6);
  EXPECT_EQ(list(dir_),
            (std::vector<std::string>{".nota-2-1-0.tmp", ".nota-3.tmpx",
                                      ".nota-6-1-0.tmp", "5.msg", "nota-4.tmp"}))
      << "only our own stale regular files are removed";
}

TEST_F(MsgFilePosixTest, OnlyARegularFileHoldsTheMark) {
  Platform& platform = native_platform();
  std::string mark(191, '\0');
  mark[184] = 40;
  write_file("mark", mark);
  const std::vector<std::pair<const char*, std::function<void()>>> rows = {
      // clang-format off
      {"a link to a file with a mark", [&] { fs::create_symlink("mark", path("1.msg")); }},
      {"a directory", [&] { make_dir("1.msg"); }},
      // Read without waiting for a writer that never comes.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path("1.msg").c_str(), 0600), 0); }},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    row.second();
    int64_t next = -1;
    EXPECT_TRUE(next_message_number(platform, 32767, &next));
    EXPECT_EQ(next, 2);
    fs::remove(path("1.msg"));
  }
}

}  // namespace
}  // namespace nota
