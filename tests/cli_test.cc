#include <gtest/gtest.h>

#include "run_program.h"
#include "test_support.h"

namespace nota {
namespace {

class CliTest : public TempDirTest {};

TEST_F(CliTest, NoArgumentsPrintUsage) {
  std::string program = copy_program(dir_, test_settings(dir_, ""));
  RunResult run = run_program(program, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage:\n"), std::string::npos);
}

}  // namespace
}  // namespace nota
