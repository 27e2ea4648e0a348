// The message file where the test needs POSIX alone: it ages the files of
// the netmail directory, a directory among them, and mingw's
// std::filesystem can't set a directory's time. The Windows suite checks
// the same rule the Windows way, so a Windows build leaves this file out.

#include "message/msg_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_common.h"
#include "test_support.h"

namespace nota {
namespace {

namespace fs = std::filesystem;

class MsgFilePosixTest : public TempDirTest {};

TEST_F(MsgFilePosixTest, StaleTemporaryFilesGo) {
  Platform& platform = native_platform();
  const auto long_ago = fs::file_time_type::clock::now() -
                        std::chrono::seconds(kStaleTemporaryAge + 3600);
  const auto lately = fs::file_time_type::clock::now() -
                      std::chrono::seconds(kStaleTemporaryAge - 3600);
  for (const char* name : {".nota-1-1-0.tmp", ".nota-2-1-0.tmp", ".nota-3.tmpx",
                           "nota-4.tmp", "5.msg"}) {
    write_file(name, "x");
    fs::last_write_time(path(name), long_ago);
  }
  fs::last_write_time(path(".nota-2-1-0.tmp"), lately);
  make_dir(".nota-6-1-0.tmp");
  fs::last_write_time(path(".nota-6-1-0.tmp"), long_ago);
  int64_t next = -1;
  EXPECT_EQ(next_message_number(platform, 32767, &next), ListResult::ok);
  EXPECT_EQ(next, 6);
  EXPECT_EQ(list(dir_), (std::vector<std::string>{".nota-2-1-0.tmp", ".nota-3.tmpx",
                                                 ".nota-6-1-0.tmp", "5.msg",
                                                 "nota-4.tmp"}))
      << "only our own stale regular files are removed";
}

}  // namespace
}  // namespace nota
