#include "message/msg_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/platform_common.h"
#include "test_support.h"

namespace nota {
namespace {

namespace fs = std::filesystem;

TEST(MessageNames, WhatCountsAndItsNumber) {
  struct Row {
    const char* name;
    bool counts;
    int64_t number;
  };
  const Row rows[] = {
      {"12.msg", true, 12},     {"12.MSG", true, 12},
      {"7.Msg", true, 7},       {"0007.msg", true, 7},
      {"abc.msg", true, 0},     {"12abc.msg", true, 12},
      {"3.bak.msg", true, 3},   {" 5.msg", true, 5},
      {"+6.msg", true, 6},      {"-8.msg", true, -8},
      {".50.msg", false, 0},    {".msg", false, 0},
      {"12.msgx", false, 12},   {"12msg", false, 12},
      {"12.ms", false, 12},     {"msg", false, 0},
      {"99999999999999999999999.msg", true, int64_t{1} << 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(counts_as_message(row.name), row.counts);
    EXPECT_EQ(message_number_of(row.name), row.number);
  }
}

class MsgFileTest : public TempDirTest {};

int64_t next_number(Platform& platform, int32_t highest = 32767) {
  int64_t next = -1;
  EXPECT_EQ(next_message_number(platform, highest, &next), ListResult::ok);
  return next;
}

TEST_F(MsgFileTest, StaleTemporaryFilesGo) {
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
  EXPECT_EQ(next_number(platform), 6);
  EXPECT_EQ(list(dir_), (std::vector<std::string>{".nota-2-1-0.tmp", ".nota-3.tmpx",
                                                 ".nota-6-1-0.tmp", "5.msg",
                                                 "nota-4.tmp"}))
      << "only our own stale regular files are removed";
}

TEST_F(MsgFileTest, ATakenNameMovesToTheNextNumber) {
  FakePlatform platform(&native_platform());
  MessageFile file(platform, 32767);
  ASSERT_EQ(file.create(5), CreateResult::ok);
  ASSERT_TRUE(file.write(reinterpret_cast<const uint8_t*>("ours"), 4));
  platform.taken_before_publish = {"5.msg", "6.msg"};
  ASSERT_EQ(file.finish(), FinishResult::ok);
  EXPECT_STREQ(file.name(), "7.msg");
  EXPECT_EQ(read_file("5.msg"), "theirs");
  EXPECT_EQ(read_file("6.msg"), "theirs");
  EXPECT_EQ(read_file("7.msg"), "ours");
  EXPECT_EQ(list(dir_), (std::vector<std::string>{"5.msg", "6.msg", "7.msg"}))
      << "no temporary file left";
  EXPECT_EQ(platform.published, std::vector<std::string>{"7.msg"});
}

TEST_F(MsgFileTest, TheHighestNumberIsALimit) {
  FakePlatform platform(&native_platform());
  {
    MessageFile file(platform, 32767);
    EXPECT_EQ(file.create(32768), CreateResult::cant_create);
    EXPECT_STREQ(file.name(), "32768.msg");
  }
  {
    MessageFile file(platform, 32767);
    ASSERT_EQ(file.create(32767), CreateResult::ok);
    platform.taken_before_publish = {"32767.msg"};
    EXPECT_EQ(file.finish(), FinishResult::no_number);
    EXPECT_STREQ(file.name(), "32768.msg");
  }
  EXPECT_EQ(list(dir_), std::vector<std::string>{"32767.msg"})
      << "only the other program's file, never ours";
}

TEST_F(MsgFileTest, AFailedFlushOrCloseLeavesNoFile) {
  for (int failing = 0; failing < 2; ++failing) {
    SCOPED_TRACE(failing == 0 ? "sync" : "close");
    FakePlatform platform(&native_platform());
    platform.fail_sync = failing == 0;
    platform.fail_close = failing == 1;
    MessageFile file(platform, 32767);
    ASSERT_EQ(file.create(1), CreateResult::ok);
    EXPECT_EQ(file.finish(), FinishResult::write_failed);
    EXPECT_TRUE(list(dir_).empty());
  }
}

TEST_F(MsgFileTest, AnAbandonedFileIsRemoved) {
  Platform& platform = native_platform();
  {
    MessageFile file(platform, 32767);
    ASSERT_EQ(file.create(1), CreateResult::ok);
  }
  EXPECT_TRUE(list(dir_).empty());
}

}  // namespace
}  // namespace nota
