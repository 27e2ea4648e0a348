/*
 * Checks how names are read as numbers, then takes MessageFile through its life in a temporary
 * directory. Most file tests put a FakePlatform in front of the native one: it can let another
 * program's file appear just before publishing, or make the flush or the close fail. The directory
 * listing at the end shows what was left behind.
 */
#include "message/msg_file.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace nota {
namespace {

TEST(MessageNames, WhatCountsAndItsNumber) {
  struct Row {
    const char* name;
    bool counts;
    int64_t number;
  };
  // The two functions are independent: "12.msgx" is no message, yet its number still reads as 12.
  // The twenty-digit name shows the clamp at 2^40.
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

TEST_F(MsgFileTest, ATakenNameMovesToTheNextNumber) {
  FakePlatform platform(&native_platform());
  MessageFile file(platform, 32767);
  ASSERT_EQ(file.create(5), CreateResult::ok);
  ASSERT_TRUE(file.write(reinterpret_cast<const uint8_t*>("ours"), 4));
  // With 5 and 6 taken, finish is refused twice and succeeds with 7, leaving both other files as
  // they were.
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

// The limit is met in two places: in create, before there is a file, and in finish, when the last
// number is taken meanwhile. Both leave the name one past the limit.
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
    // The file object is still alive here, so finish itself must have removed the temporary, not
    // the destructor.
    EXPECT_TRUE(list(dir_).empty());
  }
}

TEST_F(MsgFileTest, AnAbandonedFileIsRemoved) {
  Platform& platform = native_platform();
  {
    MessageFile file(platform, 32767);
    ASSERT_EQ(file.create(1), CreateResult::ok);
  }
  // Leaving the block without finish ran the destructor, whose discard closes and removes the
  // temporary file.
  EXPECT_TRUE(list(dir_).empty());
}

}  // namespace
}  // namespace nota
