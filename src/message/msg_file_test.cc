/*
 * Follows a message file from the choice of its number to its final name, in a temporary directory
 * with real files. The first tests cover how names and the mark in 1.msg give the next number. The
 * later ones drive MessageFile through create, write and finish, while a wrapper around the native
 * directory makes other programs take names, moves the mark or fails a call. They check the
 * directory's listing as well as the result, since no temporary file may stay behind.
 */
#include "message/msg_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/fakes/failing_netmail_directory.h"
#include "platform/platform.h"
#include "test_support.h"

namespace nota {
namespace {

TEST(MessageNames, WhatCountsAndItsNumber) {
  struct Row {
    const char* name;
    bool counts;
    int64_t number;
  };
  // The number is checked even where the name doesn't count, as message_number_of never looks at
  // the ending: "12.msgx" still gives 12. Reading stops at the first character that is no digit,
  // so "12abc.msg" gives 12 and "abc.msg" 0. The long row of nines stops at the ceiling of 2^40
  // instead of overflowing.
  const Row rows[] = {
      // clang-format off
      {"12.msg", true, 12},     {"12.MSG", true, 12},
      {"7.Msg", true, 7},       {"0007.msg", true, 7},
      {"abc.msg", true, 0},     {"12abc.msg", true, 12},
      {"3.bak.msg", true, 3},   {" 5.msg", true, 5},
      {"+6.msg", true, 6},      {"-8.msg", true, -8},
      {".50.msg", false, 0},    {".msg", false, 0},
      {"12.msgx", false, 12},   {"12msg", false, 12},
      {"12.ms", false, 12},     {"msg", false, 0},
      {"99999999999999999999999.msg", true, int64_t{1} << 40},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(counts_as_message(row.name), row.counts);
    EXPECT_EQ(message_number_of(row.name), row.number);
  }
}

class MsgFileTest : public TempDirTest {
 protected:
  // A stored message's header with `reply` in its reply field, as a
  // tosser keeps its high-water mark in 1.msg, and `tail` behind it.
  static std::string header_with_reply(uint16_t reply, const std::string& tail = "") {
    // 190 bytes are just enough for high_water_mark to read; one row below cuts the header to 189
    // and gets no mark. The reply goes in at 184, low byte first: 32766 is 0x7ffe, stored as fe
    // 7f.
    std::string header(190, '\0');
    header[184] = static_cast<char>(reply & 0xff);
    header[185] = static_cast<char>(reply >> 8);
    return header + tail;
  }
};

TEST_F(MsgFileTest, TheNumberClimbsAboveMessagesTheMarkAndOne) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> files;
    int32_t highest_number;
    int64_t next;
    const char* why;
  };
  const std::string mark_40 = header_with_reply(40, std::string(1, '\0'));
  // The result is one more than the largest of 1, the message numbers and the mark. A mark counts
  // only while it is below the limit: with 32767 as the limit, 32766 gives 32767, but a mark of
  // 32767 reads as 0, so 5.msg decides and the answer is 6. 01.msg has the number 1 too, which
  // doesn't raise the starting value, and its header isn't read as a mark.
  const Row rows[] = {
      // clang-format off
      {{}, 32767, 2, "an empty directory: 1.msg is the mark's"},
      {{{"1.msg", std::string(191, '\0')}}, 32767, 2, "a mark of 0"},
      {{{"1.msg", mark_40}}, 32767, 41, "above the mark"},
      {{{"1.msg", mark_40}, {"12.msg", "x"}}, 32767, 41, "the mark is higher"},
      {{{"1.msg", mark_40}, {"50.msg", "x"}}, 32767, 51, "a message is higher"},
      {{{"1.msg", mark_40.substr(0, 189)}}, 32767, 2,
       "a 1.msg shorter than a header holds no mark"},
      {{{"1.msg", ""}}, 32767, 2, "an empty 1.msg"},
      {{{"1.msg", header_with_reply(7, "\x01MSGID: 2:5020/100 1\rtext")},
        {"3.msg", "x"}},
       32767, 8, "an ordinary message as 1.msg: its reply only makes numbers climb"},
      {{{"1.msg", header_with_reply(65535)}}, 0x7fffffff, 65536, "the highest mark"},
      {{{"1.msg", header_with_reply(32766)}}, 32767, 32767, "just within the limit"},
      {{{"1.msg", header_with_reply(32767)}, {"5.msg", "x"}}, 32767, 6,
       "a mark that would pass the limit is left out"},
      {{{"1.msg", header_with_reply(32767)}}, 0x7fffffff, 32768,
       "the same mark where numbers are wider"},
      {{{"01.msg", header_with_reply(40)}}, 32767, 2, "only 1.msg holds the mark"},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The rows share one directory, so what the row before left there must go first.
    for (const std::string& name : list(dir_)) std::remove(path(name).c_str());
    for (const auto& file : row.files) write_file(file.first, file.second);
    NetmailDirectory& directory = native_platform();
    int64_t next = -1;
    ASSERT_TRUE(next_message_number(directory, row.highest_number, &next));
    EXPECT_EQ(next, row.next);
  }
}

TEST_F(MsgFileTest, AMarkThatPassedTheNumberMovesTheMessageAboveIt) {
  struct Row {
    uint16_t mark;                   // written to 1.msg once the message has its name
    std::vector<std::string> taken;  // names other programs hold then
    int32_t highest_number;
    const char* name;
    const char* why;
  };
  // The message is named 4.msg before the mark changes. A mark equal to the number counts as
  // having passed it, hence 5.msg in the first row. With mark 5 and two names taken, 6 and 7 are
  // tried in vain and 8 is free. In the last row the only number left, 32767, is taken, so the
  // message keeps its name and finish still returns ok.
  const Row rows[] = {
      // clang-format off
      {4, {}, 32767, "5.msg", "a scan sent 4.msg and removed it"},
      {5, {}, 32767, "6.msg", "the mark passed the number"},
      {5, {"6.msg", "7.msg"}, 32767, "8.msg", "free names above the mark"},
      {3, {}, 32767, "4.msg", "the mark stayed below"},
      {32767, {}, 32767, "4.msg", "a mark beyond the limit is left out"},
      {32766, {"32767.msg"}, 32767, "4.msg",
       "no free name below the limit: the message stays"},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const std::string& name : list(dir_)) std::remove(path(name).c_str());
    FailingNetmailDirectory directory(native_platform());
    bool scanned = false;
    // Plays the tosser's scan that falls between the naming and finish's look at the mark. It acts
    // once: moving the message publishes again, and the directory must not be changed a second
    // time.
    directory.after_publish = [&](const char*) {
      if (scanned) return;
      scanned = true;
      write_file("1.msg", header_with_reply(row.mark, std::string(1, '\0')));
      for (const std::string& name : row.taken) write_file(name, "theirs");
    };
    MessageFile file(directory, row.highest_number);
    ASSERT_TRUE(file.create(4));
    ASSERT_TRUE(file.write(reinterpret_cast<const uint8_t*>("ours"), 4));
    ASSERT_EQ(file.finish(), FinishResult::ok);
    EXPECT_STREQ(file.name(), row.name);
    EXPECT_EQ(read_file(row.name), "ours");
    // A move must not leave the old name behind: where the message went on to 8.msg, a remaining
    // 4.msg would make the lists differ.
    std::vector<std::string> want = {"1.msg", row.name};
    for (const std::string& name : row.taken) want.push_back(name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list(dir_), want) << "the message under one name, nothing else";
    for (const std::string& name : row.taken) EXPECT_EQ(read_file(name), "theirs");
  }
}

TEST_F(MsgFileTest, ATakenNameMovesToTheNextNumber) {
  FailingNetmailDirectory directory(native_platform());
  MessageFile file(directory, 32767);
  ASSERT_TRUE(file.create(5));
  ASSERT_TRUE(file.write(reinterpret_cast<const uint8_t*>("ours"), 4));
  // Set after create, so the number is still free when it is chosen and the clash comes only in
  // finish, which goes from 5 to 6 to 7.
  directory.taken_before_publish = {"5.msg", "6.msg"};
  ASSERT_EQ(file.finish(), FinishResult::ok);
  EXPECT_STREQ(file.name(), "7.msg");
  EXPECT_EQ(read_file("5.msg"), "theirs");
  EXPECT_EQ(read_file("6.msg"), "theirs");
  EXPECT_EQ(read_file("7.msg"), "ours");
  EXPECT_EQ(list(dir_), (std::vector<std::string>{"5.msg", "6.msg", "7.msg"}))
      << "no temporary file left";
  // One entry: the two tries that met a taken name aren't listed, and without a 1.msg there is no
  // mark to move above.
  EXPECT_EQ(directory.published, std::vector<std::string>{"7.msg"});
}

TEST_F(MsgFileTest, TheHighestNumberIsALimit) {
  FailingNetmailDirectory directory(native_platform());
  {
    MessageFile file(directory, 32767);
    // The limit itself can still be created, as the next block shows; one more is refused before a
    // temporary file is made.
    EXPECT_FALSE(file.create(32768));
    EXPECT_STREQ(file.name(), "32768.msg");
  }
  {
    MessageFile file(directory, 32767);
    ASSERT_TRUE(file.create(32767));
    directory.taken_before_publish = {"32767.msg"};
    EXPECT_EQ(file.finish(), FinishResult::no_number);
    // The name is one past the limit, though no such file was made: it is what run reports with
    // cant_create.
    EXPECT_STREQ(file.name(), "32768.msg");
  }
  EXPECT_EQ(list(dir_), std::vector<std::string>{"32767.msg"})
      << "only the other program's file, never ours";
}

// In finish, a failed flush doesn't skip the close, and either failure removes the temporary file
// before a message name is tried. An empty message will do, as neither step depends on the
// contents.
TEST_F(MsgFileTest, AFailedFlushOrCloseLeavesNoFile) {
  for (int failing = 0; failing < 2; ++failing) {
    SCOPED_TRACE(failing == 0 ? "sync" : "close");
    FailingNetmailDirectory directory(native_platform());
    directory.fail_sync = failing == 0;
    directory.fail_close = failing == 1;
    MessageFile file(directory, 32767);
    ASSERT_TRUE(file.create(1));
    EXPECT_EQ(file.finish(), FinishResult::write_failed);
    EXPECT_TRUE(list(dir_).empty());
  }
}

TEST_F(MsgFileTest, AnAbandonedFileIsRemoved) {
  NetmailDirectory& directory = native_platform();
  {
    MessageFile file(directory, 32767);
    ASSERT_TRUE(file.create(1));
  }
  // Checked outside the block, because it is the destructor's call to discard that closes and
  // removes the temporary file.
  EXPECT_TRUE(list(dir_).empty());
}

}  // namespace
}  // namespace nota
