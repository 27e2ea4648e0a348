/*
 * Calls end_run once for each ending in a table, with X as the object's name each time, and checks
 * the status it returns and the exact text it prints on a scripted console.
 */
#include "console.h"

#include <gtest/gtest.h>

#include "platform/fakes/scripted_streams.h"
#include "test_support.h"

namespace nota {
namespace {

// How each run ends, as the README's table of exit statuses has it.
TEST(EndRun, EachEndingsLineAndStatus) {
  struct Row {
    Ending ending;
    int status;
    const char* line;
  };
  // An X in a line marks where the object goes; rows without one, such as out_of_memory, show that
  // the name is left out. An empty line means that nothing may be printed.
  const Row rows[] = {
      {Ending::message_written, 0, "Done.\n"},
      {Ending::usage_shown, 0, ""},
      {Ending::setup_stored, 0, ""},
      {Ending::setup_cant_replace, 1, "Can't open X!\n"},
      {Ending::setup_bad, 2, "Bad X!\n"},
      {Ending::bad_address, 3, "ERROR: incorrect fido address X!\n"},
      {Ending::cant_change, 4, "ERROR: Can't change to X!\n"},
      {Ending::cant_read, 4, "ERROR: Can't read X!\n"},
      {Ending::cant_create, 4, "ERROR: Can't create X!\n"},
      {Ending::settings_unreadable, 5, "Can't open X!\n"},
      {Ending::settings_bad, 5, "Bad X!\n"},
      {Ending::write_failed, 5, "ERROR writing to X!\nMaybe disk full.\n"},
      {Ending::out_of_memory, 5, "ERROR: Not enough memory!\n"},
      {Ending::setup_input_ended, 6, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Made anew for each row, so output holds that row's text alone.
    ScriptedStreams console;
    EXPECT_EQ(end_run(console, row.ending, "X"), row.status);
    EXPECT_EQ(console.output, row.line);
  }
}

}  // namespace
}  // namespace nota
